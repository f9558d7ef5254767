#include "mux/cli/main.h"

#include <cstdlib>
#include <exception>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "mux/cli/args.h"
#include "mux/cli/attach_verbs.h"
#include "mux/cli/console.h"
#include "mux/cli/session_verbs.h"
#include "mux/cli/texts.h"
#include "mux/client/client.h"

namespace zeph::mux::cli {
namespace {

// Each client verb runs to its end on a single-threaded runtime of its own.
int run_verb(boost::asio::awaitable<Expected<void>> verb) {
    std::optional<boost::asio::io_context> io;
    try {
        io.emplace(1);
    } catch (const std::exception& e) {
        write_stderr(fmt::format("zeph-mux: cannot build the asynchronous runtime: {}\n", e.what()));
        std::abort();
    }
    std::optional<Expected<void>> outcome;
    boost::asio::co_spawn(*io, std::move(verb), [&](std::exception_ptr failed, Expected<void> result) {
        if (failed) outcome = fail(ErrorKind::Other, "internal error in the command");
        else
            outcome = std::move(result);
    });
    io->run();
    if (outcome && *outcome) return 0;
    write_stderr(fmt::format("zeph-mux: {}\n", outcome ? outcome->error().message : "the command did not finish"));
    return 1;
}

// The working folder of a new session, and the line that says when there is no such folder.
std::optional<std::string> new_session_cwd(const std::vector<std::string>& args) {
    auto cwd = session_cwd(args);
    if (auto line = missing_cwd_line(cwd)) write_stderr(*line);
    return cwd;
}

int usage_error(std::string_view line) {
    write_stderr(line);
    return 2;
}

}  // namespace

int mux_main(const std::vector<std::string>& args, const DaemonVerb& daemon_verb) {
    // Standard output carries listings; the daemon-start notice must not mix into them.
    set_notice_stream(NoticeStream::Err);

    if (args.size() < 2) {
        print_usage();
        return 0;
    }
    const std::string& verb = args[1];
    const std::optional<std::string> operand = args.size() > 2 ? std::optional(args[2]) : std::nullopt;

    if (verb == "-h" || verb == "help" || verb == "--help") {
        print_usage();
        return 0;
    }
    if (verb == "-V" || verb == "version" || verb == "--version") {
        write_stdout(VERSION_LINE);
        return 0;
    }
    if (verb == "ls") return run_verb(cmd_ls(args));
    if (verb == "kill") {
        if (!operand) return usage_error(KILL_USAGE);
        return run_verb(cmd_kill(*operand));
    }
    if (verb == "killall") return run_verb(cmd_killall());
    if (verb == "attach") {
        if (!operand) return usage_error(ATTACH_USAGE);
        return run_verb(cmd_attach(*operand));
    }
    if (verb == "update") {
        auto title = arg_value(args, "--title");
        auto tool_id = arg_value(args, "--tool-id");
        if (!operand || (!title && !tool_id)) return usage_error(UPDATE_USAGE);
        return run_verb(cmd_update(*operand, std::move(title), std::move(tool_id)));
    }
    if (verb == "new") {
        print_banner();
        if (!operand || starts_with_dash(*operand)) return usage_error(NEW_USAGE);
        return run_verb(cmd_new(*operand, new_session_cwd(args), arg_value(args, "--tool-id"), arg_value(args, "--title"),
                                has_flag(args, "-d") || has_flag(args, "--detached"), has_flag(args, "--auto-approve")));
    }
    if (verb == "daemon") return daemon_verb();
    if (starts_with_dash(verb)) {
        print_usage();
        return 2;
    }
    if (const ToolEntry* tool = find_tool(verb)) {
        print_banner();
        return run_verb(cmd_tool(std::string(tool->name), new_session_cwd(args), has_flag(args, "--auto-approve")));
    }
    // A session name, alone or followed by a tool.
    if (!operand || starts_with_dash(*operand)) return run_verb(cmd_named(verb, new_session_cwd(args)));
    if (const ToolEntry* tool = find_tool(*operand))
        return run_verb(cmd_named_tool(verb, std::string(tool->name), std::string(tool->command), new_session_cwd(args)));
    return usage_error(fmt::format("Unknown tool '{}'. Available: claude, codex, copilot, gemini\n", *operand));
}

}  // namespace zeph::mux::cli
