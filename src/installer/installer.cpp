#include "installer/installer.h"

#include <unistd.h>

#include <mutex>
#include <set>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "framework/app.h"
#include "framework/command_table.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "support/utf8.h"

namespace zeph::installer {
namespace {

namespace asio = boost::asio;
using framework::Json;

// Text as one word of a POSIX shell, whatever it holds.
std::string sh_word(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// One line of output; printf, since some shells' echo reads backslashes in its text.
std::string say(std::string_view text) { return "printf '%s\\n' " + sh_word(text); }

// What one script says and runs; both follow one skeleton.
struct Script {
    std::string_view program;  // the package manager whose absence ends the script
    std::string manual;        // where to get it by hand
    std::string skip;
    std::string step;
    std::string install;  // the command line, constant text
    std::string failure;  // before " failed (exit <code>)."
    std::string done;
};

std::string script_text(const Script& s) {
    return fmt::format(
        "\n"
        "if ! command -v {program} >/dev/null 2>&1; then\n"
        "    {manual}\n"
        "    exit 1\n"
        "fi\n"
        "{skip}\n"
        "\n"
        "{step}\n"
        "{install}\n"
        "code=$?\n"
        "if [ \"$code\" -ne 0 ]; then\n"
        "    printf '%s\\n' \"{failure} failed (exit $code).\"\n"
        "    exit 1\n"
        "fi\n"
        "\n"
        "{done}\n",
        fmt::arg("program", s.program), fmt::arg("manual", say(s.manual)), fmt::arg("skip", say(s.skip)),
        fmt::arg("step", say(s.step)), fmt::arg("install", s.install), fmt::arg("failure", s.failure),
        fmt::arg("done", say(s.done)));
}

struct NpmTool {
    std::string_view id;
    std::string_view display_name;
    std::string_view package;
};
constexpr NpmTool kNpmTools[] = {
    {"claude", "Claude Code", "@anthropic-ai/claude-code"},
    {"codex", "OpenAI Codex", "@openai/codex"},
    {"gemini", "Gemini CLI", "@google/gemini-cli"},
};

// Without the package manager there is nothing this can install by itself: the manual way.
std::string npm_script(const NpmTool& tool, std::string_view node_page) {
    const std::string install = fmt::format("npm install -g {}", tool.package);
    return script_text({.program = "npm",
                        .manual = fmt::format("Please install Node.js manually from {} and re-run.", node_page),
                        .skip = "[1/2] Node.js already installed, skipping.",
                        .step = fmt::format("[2/2] Installing {} via npm...", tool.display_name),
                        .install = install,
                        .failure = install,
                        .done = "Done."});
}

std::string gh_script(std::string_view gh_page) {
    return script_text({.program = "gh",
                        .manual = fmt::format("Please install GitHub CLI manually from {} and re-run.", gh_page),
                        .skip = "[1/2] GitHub CLI already installed, skipping.",
                        .step = "[2/2] Installing Copilot extension...",
                        .install = "gh extension install github/gh-copilot",
                        .failure = "gh extension install",
                        .done = "Done. Run 'gh auth login' in a terminal before using Copilot."});
}

// Emits each line of one output stream: the line feed and a carriage return before it are
// cut off. A read error or a line that is not UTF-8 ends the stream's reading.
asio::awaitable<void> forward_lines(int fd, framework::EventSink& events, const std::string& event) {
    asio::posix::stream_descriptor stream(co_await asio::this_coro::executor, fd);
    std::string buffer;
    for (;;) {
        auto [error, n] = co_await asio::async_read_until(stream, asio::dynamic_buffer(buffer), '\n',
                                                          asio::as_tuple(asio::use_awaitable));
        std::string line;
        if (!error) {
            line = buffer.substr(0, n - 1);
            buffer.erase(0, n);
        } else if (error == asio::error::eof && !buffer.empty()) {
            line = std::exchange(buffer, {});
        } else {
            co_return;
        }
        if (line.ends_with('\r')) line.pop_back();
        if (!is_valid_utf8(line)) co_return;
        events.emit(event, Json(line));
        if (error) co_return;
    }
}

// The child's end, without holding a runtime thread: its streams have ended by now, so this
// seldom waits at all.
asio::awaitable<Expected<platform::ExitStatus>> exit_of(platform::ChildProcess& child) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        if (auto status = child.try_wait()) co_return *status;
        timer.expires_after(std::chrono::milliseconds(20));
        co_await timer.async_wait(asio::use_awaitable);
    }
}

// The tools being installed now: two package managers writing one tool's files at once
// would leave it half made, and their lines would mix in one log.
class RunningInstalls {
public:
    // Held for one run; empty when that tool's install is already under way.
    class Claim {
    public:
        explicit Claim(std::string id) : id_(std::move(id)) {}
        Claim(Claim&& other) noexcept : id_(std::exchange(other.id_, {})) {}
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        Claim& operator=(Claim&&) = delete;
        ~Claim() {
            if (!id_.empty()) instance().release(id_);
        }

    private:
        std::string id_;
    };

    static RunningInstalls& instance() {
        static RunningInstalls running;
        return running;
    }
    std::optional<Claim> claim(const std::string& id) {
        std::lock_guard lock(mutex_);
        if (!ids_.insert(id).second) return std::nullopt;
        return Claim(id);
    }

private:
    void release(const std::string& id) {
        std::lock_guard lock(mutex_);
        ids_.erase(id);
    }
    std::mutex mutex_;
    std::set<std::string> ids_;
};

}  // namespace

std::optional<std::string> install_script_for(std::string_view tool_id) {
    const auto& table = settings::current();
    for (const auto& tool : kNpmTools)
        if (tool.id == tool_id) return npm_script(tool, table.get("node_download_page"));
    if (tool_id == "copilot") return gh_script(table.get("gh_download_page"));
    return std::nullopt;
}

asio::awaitable<Expected<bool>> install_ai_tool(framework::EventSink& events, std::string tool_id) {
    using namespace asio::experimental::awaitable_operators;
    auto script = install_script_for(tool_id);
    if (!script) co_return fail(ErrorKind::InvalidInput, "unknown tool id: " + tool_id);
    auto claim = RunningInstalls::instance().claim(tool_id);
    if (!claim) co_return fail(ErrorKind::AlreadyExists, "An install of " + tool_id + " is already running.");
    const std::string log_event = "ai-install-log-" + tool_id;
    const std::string done_event = "ai-install-done-" + tool_id;

    platform::ProcessSpec spec{.program = "/bin/sh", .args = {"-c", *script}};
    platform::ChildOptions options{.out = platform::Stdio::Pipe, .err = platform::Stdio::Pipe, .own_process_group = true};
    auto child = platform::ChildProcess::spawn(spec, options);
    if (!child) co_return fail(child.error().with_prefix("failed to spawn sh: "));
    int out = child->take_stdout();
    if (out < 0) co_return fail(ErrorKind::Other, "no stdout handle");
    int err = child->take_stderr();
    if (err < 0) {
        ::close(out);
        co_return fail(ErrorKind::Other, "no stderr handle");
    }
    co_await (forward_lines(out, events, log_event) && forward_lines(err, events, log_event));
    auto status = co_await exit_of(*child);
    if (!status) co_return fail(status.error().with_prefix("waiting on sh failed: "));
    const bool success = status->success();
    events.emit(done_event, Json(success));
    co_return success;
}

void register_installer_commands(framework::CommandRegistry& commands) {
    framework::async_command(commands, "install_ai_tool", {"toolId"},
                             [](framework::App& app, std::string tool_id) -> asio::awaitable<Expected<bool>> {
                                 auto events = app.shared_events();
                                 co_return co_await install_ai_tool(*events, std::move(tool_id));
                             });
}

}  // namespace zeph::installer
