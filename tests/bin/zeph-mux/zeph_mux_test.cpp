// Every text and exit code of the command line, run against the real program and the real
// daemon in a private home, in order: the first listing starts the daemon.
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "testing/mux_daemon.h"
#include "testing/temp_home.h"

namespace zeph::mux::cli {
namespace {

namespace fs = std::filesystem;

// A literal text as a pattern.
std::string lit(std::string_view text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(std::string(text), special, R"(\$&)");
}

struct Case {
    std::vector<std::string> args;
    std::string out;  // patterns for the whole of standard output and standard error
    std::string err;
    int code;
};

TEST(ZephMux, TextsAndExitCodes) {
    test::TempHome home;
    home.set("SHELL", "/bin/sh");
    test::DaemonReaper reaper;
    const fs::path work = home.path() / "work";
    fs::create_directories(work);
    // The banner and the usage text as they must come out, byte for byte.
    auto golden = [](const char* name) {
        auto text = platform::read_file(fs::path(ZEPH_MUX_GOLDEN_DIR) / name);
        EXPECT_TRUE(text) << name;
        return text ? lit(*text) : std::string("golden file missing");
    };
    const std::string banner = golden("banner.txt");
    const std::string usage = golden("usage.txt");
    const std::string new_usage = lit(
        "usage: zeph-mux new <id> [--cwd <dir>] [--tool-id <id>] [--title <label>] [-d] [--auto-approve]\n");
    const std::string update_usage = lit("usage: zeph-mux update <name> [--title <title>] [--tool-id <id>]\n");
    const std::string spawned = "\\[mux\\] spawned daemon: .*/zeph-mux\n";
    const std::string cwd = lit(work.string());

    const Case cases[] = {
        // Help, version and usage errors: no daemon is started by any of them.
        {{}, usage, banner, 0},
        {{"help"}, usage, banner, 0},
        {{"-h"}, usage, banner, 0},
        {{"--help"}, usage, banner, 0},
        {{"version"}, "zeph-mux 0\\.1\\.126\n", "", 0},
        {{"-V"}, "zeph-mux 0\\.1\\.126\n", "", 0},
        {{"--version"}, "zeph-mux 0\\.1\\.126\n", "", 0},
        {{"-v"}, usage, banner, 2},
        {{"--cwd", "claude"}, usage, banner, 2},
        {{"kill"}, "", lit("usage: zeph-mux kill <name>\n"), 2},
        {{"attach"}, "", lit("usage: zeph-mux attach <name>\n"), 2},
        {{"update", "s"}, "", update_usage, 2},
        {{"update"}, "", update_usage, 2},
        {{"new"}, "", banner + new_usage, 2},
        {{"new", "-d"}, "", banner + new_usage, 2},
        {{"work", "ls"}, "", lit("Unknown tool 'ls'. Available: claude, codex, copilot, gemini\n"), 2},
        {{"work", "Claude"}, "", lit("Unknown tool 'Claude'. Available: claude, codex, copilot, gemini\n"), 2},
        {{"work", ""}, "", lit("Unknown tool ''. Available: claude, codex, copilot, gemini\n"), 2},

        // The first request starts the daemon; its notice goes to standard error.
        {{"ls"}, "No sessions\\.\n", spawned, 0},
        {{"ls", "--format", "json"}, lit("{\n  \"sessions\": []\n}\n"), "", 0},
        {{"ls", "--format", "tsv"}, "", "", 0},
        {{"ls", "--format=JSON"}, "No sessions\\.\n", "", 0},
        {{"daemon"}, "", lit("[zeph-mux] daemon already running, exiting\n"), 0},

        {{"new", "a", "-d", "--title", "Build", "--cwd", work.string()},
         lit("Created 'a' (detached). Attach with: zeph-mux attach a\n"),
         banner,
         0},
        {{"new", "a", "-d"}, "", banner + lit("zeph-mux: session 'a' already exists\n"), 1},
        {{"ls"}, "Build \\[a\\]  " + cwd + "  [0-9]s ago\n", "", 0},
        {{"ls", "--format", "tsv"}, "a\t" + cwd + "\t[0-9]+\tlive\n", "", 0},
        {{"ls", "--format", "json"},
         lit("{\n  \"sessions\": [\n    {\n      \"name\": \"a\",\n      \"cwd\": \"" + work.string() +
             "\",\n      \"created_at\": ") +
             "[0-9]+" + lit(",\n      \"last_updated\": ") + "[0-9]+" +
             lit(",\n      \"attached\": false,\n      \"live\": true,\n      \"title\": \"Build\",\n"
                 "      \"origin\": \"desktop\",\n      \"platform\": \"") +
             "[a-z]+" + lit("\"\n    }\n  ]\n}\n"),
         "",
         0},
        {{"update", "a", "--tool-id", "codex"}, lit("Updated 'a'.\n"), "", 0},
        {{"update", "nope", "--title", "T"}, "", lit("zeph-mux: no live session 'nope'\n"), 1},
        {{"attach", "nope"}, "", lit("zeph-mux: no session 'nope'\n"), 1},
        {{"kill", "nope"}, lit("Killed 'nope'.\n"), "", 0},

        // A name the store cannot keep is refused; a title that would drive the terminal or reorder
        // what follows it is listed escaped, in columns of its escaped width.
        {{"new", "e\x1b[2J", "-d", "--cwd", "/"},
         "",
         banner + lit("zeph-mux: invalid session name: byte 0x1B is not allowed; use 1 to 120 ASCII letters, "
                      "digits, '-' or '_'\n"),
         1},
        {{"new", "my.project", "-d"},
         "",
         banner + lit("zeph-mux: invalid session name: '.' is not allowed; use 1 to 120 ASCII letters, digits, "
                      "'-' or '_'\n"),
         1},
        {{"kill", "a"}, lit("Killed 'a'.\n"), "", 0},
        {{"new", "b", "-d", "--cwd", "/", "--title", "e\x1b[2J\u202Ex"},
         lit("Created 'b' (detached). Attach with: zeph-mux attach b\n"),
         banner,
         0},
        {{"ls"}, lit("e\\x1B[2J\\u202Ex [b]  /    ") + "[0-9]s ago\n", "", 0},

        {{"killall"}, lit("Killed all sessions.\n"), "", 0},
        {{"ls"}, "No sessions\\.\n", "", 0},
    };
    for (const auto& c : cases) {
        std::string shown = fmt::format("zeph-mux {}", fmt::join(c.args, " "));
        SCOPED_TRACE(shown);
        platform::ProcessSpec spec;
        spec.program = ZEPH_MUX_PROGRAM;
        spec.args = c.args;
        spec.cwd = work;
        auto result = platform::run_capture(spec);
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_TRUE(std::regex_match(result->out, std::regex(c.out))) << "stdout: " << result->out;
        EXPECT_TRUE(std::regex_match(result->err, std::regex(c.err))) << "stderr: " << result->err;
        EXPECT_EQ(result->exit_code, c.code);
    }
}

// The environment of this process with XDG_RUNTIME_DIR set to `runtime`, or without it.
std::vector<std::string> environment_with_runtime(std::optional<std::string> runtime) {
    std::vector<std::string> env;
    for (auto& entry : platform::environment_strings())
        if (!entry.starts_with("XDG_RUNTIME_DIR=")) env.push_back(entry);
    if (runtime) env.push_back("XDG_RUNTIME_DIR=" + *runtime);
    return env;
}

TEST(ZephMux, ClientsWithAndWithoutARuntimeFolderMeetOneDaemon) {
    test::TempHome home;
    home.set("SHELL", "/bin/sh");
    test::DaemonReaper reaper;
    const fs::path other_runtime = home.path() / "other-run";
    fs::create_directories(other_runtime);
    fs::permissions(other_runtime, fs::perms::owner_all, fs::perm_options::replace);
    const std::optional<std::string> runtimes[] = {(home.path() / "run").string(), std::nullopt, other_runtime.string()};

    auto run = [&](std::vector<std::string> args, std::optional<std::string> runtime) {
        platform::ProcessSpec spec;
        spec.program = ZEPH_MUX_PROGRAM;
        spec.args = std::move(args);
        spec.env = environment_with_runtime(std::move(runtime));
        auto result = platform::run_capture(spec);
        EXPECT_TRUE(result) << result.error().message;
        return result ? *result : platform::ProcessResult{};
    };
    // Each client makes a session, as cron, su or a login without the variable would.
    for (std::size_t i = 0; i < std::size(runtimes); ++i) {
        SCOPED_TRACE(runtimes[i].value_or("no XDG_RUNTIME_DIR"));
        auto created = run({"new", fmt::format("s{}", i), "-d", "--cwd", "/"}, runtimes[i]);
        EXPECT_EQ(created.exit_code, 0) << created.err;
        EXPECT_EQ(created.err.find("spawned daemon") != std::string::npos, i == 0) << created.err;
    }
    const auto daemon = reaper.daemon_pid();
    ASSERT_TRUE(daemon);
    for (const auto& runtime : runtimes) {
        SCOPED_TRACE(runtime.value_or("no XDG_RUNTIME_DIR"));
        auto listed = run({"ls", "--format", "tsv"}, runtime);
        EXPECT_EQ(listed.exit_code, 0) << listed.err;
        EXPECT_EQ(listed.err, "");
        for (const char* name : {"s0\t", "s1\t", "s2\t"}) EXPECT_NE(listed.out.find(name), std::string::npos) << listed.out;
    }
    EXPECT_EQ(reaper.daemon_pid(), daemon) << "one daemon for all of them";
}

}  // namespace
}  // namespace zeph::mux::cli
