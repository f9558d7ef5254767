// zeph-mux driven for real inside tmux panes (a private server socket, no configuration):
// keys go in with send-keys, the screen comes back with capture-pane, and the daemon is the
// real one in a private home.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "testing/mux_daemon.h"
#include "testing/temp_home.h"
#include "testing/wait.h"

namespace zeph::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string ZEPH = ZEPH_MUX_PROGRAM;

class Tmux {
public:
    explicit Tmux(const fs::path& home) : socket_(fmt::format("zeph-test-{}", ::getpid())), home_(home) {}
    ~Tmux() { run({"kill-server"}); }

    platform::ProcessResult run(std::vector<std::string> args) {
        std::vector<std::string> all{"-L", socket_, "-f", "/dev/null"};
        all.insert(all.end(), args.begin(), args.end());
        platform::ProcessSpec spec;
        spec.program = TMUX_PROGRAM;
        spec.args = std::move(all);
        auto result = platform::run_capture(spec);
        return result ? *result : platform::ProcessResult{};
    }
    // A detached session whose pane runs `command` (a shell when empty) in `cwd`. The shell is
    // no login shell: that one would take PATH from /etc/profile and lose the test's bin folder.
    void new_session(const std::string& name, const fs::path& cwd, const std::string& command = {}) {
        std::vector<std::string> args{"new-session", "-d", "-s", name, "-x", "100", "-y", "30", "-c", cwd.string()};
        args.push_back(command.empty() ? "/bin/sh" : command);
        auto r = run(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    void keys(const std::string& target, std::vector<std::string> keys) {
        std::vector<std::string> args{"send-keys", "-t", target};
        args.insert(args.end(), keys.begin(), keys.end());
        run(args);
    }
    // Types a line into a pane's shell.
    void line(const std::string& target, const std::string& text) {
        run({"send-keys", "-t", target, "-l", text});
        keys(target, {"Enter"});
    }
    std::string screen(const std::string& target) { return run({"capture-pane", "-p", "-t", target}).out; }
    std::string history(const std::string& target) { return run({"capture-pane", "-p", "-S", "-", "-t", target}).out; }
    bool wait_screen(const std::string& target, const std::string& pattern, std::chrono::milliseconds timeout = 10s) {
        const std::regex re(pattern);
        return wait_until([&] { return std::regex_search(screen(target), re); }, timeout);
    }
    std::string format(const std::string& target, const std::string& what) {
        auto out = run({"display-message", "-p", "-t", target, what}).out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

private:
    std::string socket_;
    fs::path home_;
};

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

platform::ProcessResult zeph(std::vector<std::string> args) {
    platform::ProcessSpec spec;
    spec.program = ZEPH;
    spec.args = std::move(args);
    auto result = platform::run_capture(spec);
    return result ? *result : platform::ProcessResult{};
}

class ZephMuxInTmux : public ::testing::Test {
protected:
    ZephMuxInTmux() {
        home_.set("SHELL", "/bin/sh");
        home_.set("PS1", "$ ");
        fs::create_directories(bin_);
        home_.set("PATH", bin_.string() + ":" + platform::env_var("PATH").value_or("/usr/bin:/bin"));
    }
    TempHome home_;
    DaemonReaper reaper_;
    fs::path bin_ = home_.path() / "bin";
    Tmux tmux_{home_.path()};
};

TEST_F(ZephMuxInTmux, NewAttachesAndDetachesWithCtrlBThenD) {
    tmux_.new_session("t", home_.path());
    tmux_.line("t", "stty -a > before.txt");
    tmux_.line("t", ZEPH + " new w");
    tmux_.line("t", "echo inside-$((6*7))");
    ASSERT_TRUE(tmux_.wait_screen("t", "inside-42")) << tmux_.screen("t");
    auto listed = zeph({"ls", "--format", "tsv"});
    EXPECT_TRUE(listed.out.starts_with("w\t")) << listed.out;
    EXPECT_NE(listed.out.find("\tattached\n"), std::string::npos) << listed.out;

    tmux_.keys("t", {"C-b", "d"});
    ASSERT_TRUE(tmux_.wait_screen("t", "\\[detached from 'w'\\]")) << tmux_.screen("t");
    tmux_.line("t", "stty -a > after.txt");
    ASSERT_TRUE(
        wait_until([&] { return fs::exists(home_.path() / "after.txt") && !read_text(home_.path() / "after.txt").empty(); }));
    EXPECT_EQ(read_text(home_.path() / "before.txt"), read_text(home_.path() / "after.txt"));
    EXPECT_NE(zeph({"ls", "--format", "tsv"}).out.find("\tlive\n"), std::string::npos);
}

TEST_F(ZephMuxInTmux, TheSessionOutlivesAKilledClientAndAttachReplaysAndFollowsTheSize) {
    // The client is the pane's own process, so that it can be killed outright.
    tmux_.new_session("c", home_.path(), ZEPH + " new keep");
    tmux_.line("c", "echo replay-$((6*7))-marker");
    ASSERT_TRUE(tmux_.wait_screen("c", "replay-42-marker")) << tmux_.screen("c");
    const long client = std::stol(tmux_.format("c", "#{pane_pid}"));
    ::kill(static_cast<pid_t>(client), SIGKILL);
    ASSERT_TRUE(wait_until([&] { return process_ended(client); }));
    ASSERT_TRUE(wait_until([&] {
        auto out = zeph({"ls", "--format", "tsv"}).out;
        return out.starts_with("keep\t") && out.ends_with("\tlive\n");
    })) << zeph({"ls"}).out;

    tmux_.new_session("a", home_.path());
    tmux_.line("a", "stty -a > before.txt");
    tmux_.line("a", ZEPH + " attach keep");
    ASSERT_TRUE(tmux_.wait_screen("a", "replay-42-marker")) << tmux_.screen("a");

    // The window changes size; within the poll interval the session has the new size.
    tmux_.run({"resize-window", "-t", "a", "-x", "90", "-y", "24"});
    const std::string size = tmux_.format("a", "#{pane_height} #{pane_width}");
    ASSERT_EQ(size, "24 90");
    ASSERT_TRUE(wait_until(
        [&] {
            tmux_.line("a", "clear; stty size");
            return tmux_.wait_screen("a", "(^|\n)" + size + "\n", 500ms);
        },
        5s))
        << tmux_.screen("a");

    tmux_.keys("a", {"Escape", "Escape"});
    ASSERT_TRUE(tmux_.wait_screen("a", "\\[detached from 'keep'\\]")) << tmux_.screen("a");
    tmux_.line("a", "stty -a > after.txt");
    ASSERT_TRUE(wait_until([&] { return !read_text(home_.path() / "after.txt").empty(); }));
    // The size differs on purpose; everything else is as before.
    auto without_size = [](std::string text) { return std::regex_replace(text, std::regex("rows [0-9]+; columns [0-9]+;"), ""); };
    EXPECT_EQ(without_size(read_text(home_.path() / "before.txt")), without_size(read_text(home_.path() / "after.txt")));
}

// A fake assistant that notes each start and then waits like a real one.
void fake_tool(const fs::path& bin, const fs::path& log) {
    std::ofstream(bin / "claude") << "#!/bin/sh\necho \"started in $(pwd)\" >> " << log.string() << "\nexec sleep 600\n";
    fs::permissions(bin / "claude", fs::perms::owner_all);
}

int lines_in(const fs::path& path) {
    auto text = read_text(path);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Started once: the first start is waited for, then the log is watched for a while for a second.
void expect_started_once(const fs::path& log) {
    ASSERT_TRUE(wait_until([&] { return lines_in(log) >= 1; }));
    EXPECT_FALSE(wait_until([&] { return lines_in(log) > 1; }, 1500ms)) << read_text(log);
}

TEST_F(ZephMuxInTmux, AToolStartsOnceWithTheFolderAsTitle) {
    const fs::path app = home_.path() / "my-app";
    fs::create_directories(app);
    const fs::path log = home_.path() / "claude.log";
    fake_tool(bin_, log);
    tmux_.new_session("t", app);
    tmux_.line("t", ZEPH + " claude");
    expect_started_once(log);
    EXPECT_EQ(read_text(log), "started in " + app.string() + "\n");
    auto listed = zeph({"ls", "--format", "json"}).out;
    EXPECT_TRUE(std::regex_search(listed, std::regex("\"name\": \"sess_[0-9a-f]{12}\""))) << listed;
    EXPECT_NE(listed.find("\"title\": \"my-app\""), std::string::npos) << listed;
    EXPECT_NE(listed.find("\"tool_id\": \"claude\""), std::string::npos) << listed;
    tmux_.keys("t", {"Escape", "Escape"});
    EXPECT_TRUE(tmux_.wait_screen("t", "\\[detached from 'sess_[0-9a-f]{12}'\\]")) << tmux_.screen("t");
}

TEST_F(ZephMuxInTmux, ANamedToolStartsOnceInsideItsLoopAndKeepsItsToolId) {
    const fs::path log = home_.path() / "claude.log";
    fake_tool(bin_, log);
    tmux_.new_session("t", home_.path());
    tmux_.line("t", ZEPH + " work claude");
    expect_started_once(log);
    auto listed = zeph({"ls", "--format", "json"}).out;
    EXPECT_NE(listed.find("\"name\": \"work-claude\""), std::string::npos) << listed;
    EXPECT_NE(listed.find("\"tool_id\": \"claude\""), std::string::npos) << listed;
    tmux_.keys("t", {"Escape", "Escape"});
    ASSERT_TRUE(tmux_.wait_screen("t", "\\[detached from 'work-claude'\\]")) << tmux_.screen("t");

    // Again: the session is there, so it is attached and nothing more is typed or started.
    tmux_.line("t", ZEPH + " work claude");
    ASSERT_TRUE(wait_until([&] { return zeph({"ls", "--format", "tsv"}).out.find("\tattached\n") != std::string::npos; }));
    EXPECT_FALSE(wait_until([&] { return lines_in(log) > 1; }, 1000ms)) << read_text(log);
    tmux_.keys("t", {"C-b", "D"});
    EXPECT_TRUE(wait_until([&] {
        auto shown = tmux_.history("t");
        std::size_t count = 0;
        for (auto at = shown.find("[detached from 'work-claude']"); at != std::string::npos;
             at = shown.find("[detached from 'work-claude']", at + 1))
            ++count;
        return count == 2;
    })) << tmux_.history("t");
}

}  // namespace
}  // namespace zeph::test
