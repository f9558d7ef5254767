// The command line as a user runs it, against the real daemon on its real socket in a private
// home: attached in a real pseudo-terminal, or a verb whose output and exit code are read.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <sys/mount.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../cli/pty_program.h"
#include "daemon_harness.h"
#include "mux/pipe/pipe.h"
#include "mux/protocol/payload.h"
#include "testing/mux_daemon.h"
#include "testing/temp_home.h"

namespace zeph::mux::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zeph::test::DaemonProcess;
using zeph::test::RawClient;

const std::string PROGRAM = ZEPH_MUX_DAEMON_PROGRAM;

platform::ProcessResult run(std::vector<std::string> args, std::optional<fs::path> cwd = std::nullopt) {
    platform::ProcessSpec spec{.program = PROGRAM, .args = std::move(args)};
    if (cwd) spec.cwd = *cwd;
    auto result = platform::run_capture(spec);
    EXPECT_TRUE(result) << result.error().message;
    return result ? *result : platform::ProcessResult{};
}

class CliWithDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        home.set("SHELL", "/bin/bash");
        home.set("PATH", "/usr/bin:/bin");
        work = home.path() / "work";
        fs::create_directories(work);
        daemon = std::make_unique<DaemonProcess>(home.path() / "logs", "daemon");
        ASSERT_TRUE(daemon->wait_listening()) << daemon->err();
    }

    // A detached session of bash whose prompt is "READY> ".
    void create(const std::string& name) {
        RawClient client(pipe_name());
        ASSERT_TRUE(client.send(
            0x02, fmt::format(R"({{"name":"{}","cwd":"{}","rows":24,"cols":80,"attach":false}})", name, work.string())));
        auto reply = client.read();
        ASSERT_TRUE(reply && reply->type == 0x20) << (reply ? reply->payload : "no reply");
    }

    // `zeph-mux attach <name>` in a terminal, at the session's prompt.
    std::unique_ptr<PtyProgram> attach(const std::string& name) {
        auto cli = std::make_unique<PtyProgram>(std::vector<std::string>{PROGRAM, "attach", name}, 24, 80);
        cli->type("PS1='RE''ADY> '\r");
        EXPECT_TRUE(cli->wait_output("READY> ")) << cli->output();
        return cli;
    }

    zeph::test::TempHome home;
    fs::path work;
    std::unique_ptr<DaemonProcess> daemon;
    zeph::test::DaemonReaper reaper;
};

// What the client wrote after the session's last prompt: nothing of the session's.
std::string after_last_prompt(const std::string& shown) {
    const auto at = shown.rfind("READY> ");
    return at == std::string::npos ? shown : shown.substr(at + 7);
}

// Each mode a session can switch on in the user's terminal, and what switches it off.
const std::pair<const char*, const char*> kModes[] = {
    {"\\033[?1049h", "\x1b[?1049l"},  // alternate screen
    {"\\033[?1h", "\x1b[?1l"},        // application cursor keys
    {"\\033=", "\x1b>"},              // application keypad
    {"\\033[?1000h", "\x1b[?1000l"},  // mouse reporting
    {"\\033[?1002h", "\x1b[?1002l"},
    {"\\033[?1006h", "\x1b[?1006l"},
    {"\\033[?1004h", "\x1b[?1004l"},  // focus reporting
    {"\\033[?2004h", "\x1b[?2004l"},  // bracketed paste
    {"\\033[?25l", "\x1b[?25h"},      // hidden cursor
    {"\\033[1;31m", "\x1b[0m"},       // attributes
    {"\\033[5;10r", "\x1b[r"},        // scroll region
};

TEST_F(CliWithDaemon, DetachingGivesTheTerminalBack) {
    create("modes");
    auto cli = attach("modes");
    std::string set;
    for (const auto& [on, off] : kModes) set += on;
    cli->type("printf '" + set + "'; echo SET-$((6*7))\r");
    ASSERT_TRUE(cli->wait_output("SET-42\r\n"));
    ASSERT_TRUE(zeph::test::wait_until([&] { return after_last_prompt(cli->output()).empty(); }));
    cli->type("\x1b\x1b");
    EXPECT_EQ(cli->wait_exit(), 0);
    const std::string after = after_last_prompt(cli->output());
    for (const auto& [on, off] : kModes) EXPECT_NE(after.find(off), std::string::npos) << "not undone: " << on;
    EXPECT_EQ(after.find("\x1b[?1049l"), 0u) << "off the alternate screen first";
    EXPECT_TRUE(after.ends_with("\r\n[detached from 'modes']\r\n")) << after;
    EXPECT_TRUE(same_settings(cli->settings(), cooked_settings()));
}

TEST_F(CliWithDaemon, ADaemonThatEndsUnderTheClientIsNoDetach) {
    create("orphan");
    auto cli = attach("orphan");
    cli->type("printf '\\033[?2004h\\033[?1h'; echo SET-$((6*7))\r");
    ASSERT_TRUE(cli->wait_output("SET-42\r\n"));
    ::kill(daemon->pid(), SIGKILL);
    EXPECT_EQ(cli->wait_exit(), 1);
    const std::string after = after_last_prompt(cli->output());
    EXPECT_NE(after.find("\x1b[?2004l"), std::string::npos);
    EXPECT_NE(after.find("\x1b[?1l"), std::string::npos);
    EXPECT_EQ(after.find("\x1b[?1049l"), std::string::npos) << "it never left the main screen";
    EXPECT_EQ(after.find("detached"), std::string::npos) << after;
    EXPECT_TRUE(after.ends_with("\r\nzeph-mux: the daemon ended while attached to 'orphan'\r\n")) << after;
    EXPECT_TRUE(same_settings(cli->settings(), cooked_settings()));
}

// A daemon that took the connection and says nothing: each verb gives up after its 10 s.
TEST_F(CliWithDaemon, AHungDaemonFailsEveryRequestInTime) {
    create("held");
    ASSERT_EQ(::kill(daemon->pid(), SIGSTOP), 0);
    const std::vector<std::vector<std::string>> verbs = {
        {"ls"}, {"kill", "held"}, {"killall"}, {"update", "held", "--title", "t"}, {"attach", "held"}, {"new", "x", "-d"},
    };
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::future<platform::ProcessResult>> runs;
    for (const auto& args : verbs) runs.push_back(std::async(std::launch::async, [args] { return run(args); }));
    const std::string said = fmt::format("zeph-mux: daemon not answering (pid {})\n", daemon->pid());
    for (std::size_t i = 0; i < verbs.size(); ++i) {
        auto result = runs[i].get();
        EXPECT_EQ(result.exit_code, 1) << verbs[i][0];
        EXPECT_TRUE(result.err.ends_with(said)) << verbs[i][0] << ": " << result.err;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    ::kill(daemon->pid(), SIGCONT);
    EXPECT_EQ(run({"kill", "held"}).exit_code, 0) << "a daemon that answers again is served again";
}

// A read-only view of a folder, as long as it lives.
class ReadOnly {
public:
    explicit ReadOnly(const fs::path& where) : where_(where) {
        made_ = ::mount(where.c_str(), where.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (made_ && ::mount(nullptr, where.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) release();
    }
    ~ReadOnly() { release(); }
    ReadOnly(const ReadOnly&) = delete;
    ReadOnly& operator=(const ReadOnly&) = delete;
    bool made() const { return made_; }
    void release() {
        if (made_) ::umount2(where_.c_str(), MNT_DETACH);
        made_ = false;
    }

private:
    fs::path where_;
    bool made_ = false;
};

// A kill whose stored session stays is no kill: it says why and ends with 1, and the folder
// goes once it can, so that the session does not come back.
TEST_F(CliWithDaemon, AKillThatCannotRemoveTheStoredSessionSaysSo) {
    if (::geteuid() != 0) GTEST_SKIP() << "a read-only folder takes a mount";
    create("stuck");
    const fs::path sessions = home.path() / "data" / "ZephForge" / "sessions";
    ASSERT_TRUE(zeph::test::wait_until([&] { return fs::exists(sessions / "stuck" / "meta.json"); }));
    ReadOnly frozen(sessions);
    if (!frozen.made()) GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);

    auto killed = run({"kill", "stuck"});
    EXPECT_EQ(killed.exit_code, 1);
    EXPECT_EQ(killed.out, "");
    EXPECT_NE(killed.err.find("zeph-mux: cannot remove the stored session 'stuck': " + (sessions / "stuck").string() +
                              ": Read-only file system"),
              std::string::npos)
        << killed.err;
    auto nobody = run({"kill", "nobody"});
    EXPECT_EQ(nobody.exit_code, 0) << "ending what is not there is no failure: " << nobody.err;
    EXPECT_TRUE(fs::exists(sessions / "stuck"));

    frozen.release();
    EXPECT_TRUE(zeph::test::wait_until([&] { return !fs::exists(sessions / "stuck"); }, 20s)) << daemon->err();
    ::kill(daemon->pid(), SIGTERM);
    daemon->wait();
    daemon = std::make_unique<DaemonProcess>(home.path() / "logs", "again");
    ASSERT_TRUE(daemon->wait_listening()) << daemon->err();
    EXPECT_EQ(run({"ls", "--format", "tsv"}).out, "") << "the killed session came back";
}

// A relative --cwd names a folder where the command runs, not where the daemon does.
TEST_F(CliWithDaemon, ARelativeFolderIsTheCallersFolder) {
    fs::create_directories(work / "rel");
    auto made = run({"new", "here", "--cwd", "rel", "-d"}, work);
    EXPECT_EQ(made.exit_code, 0) << made.err;
    EXPECT_EQ(made.err.find("no folder"), std::string::npos) << made.err;
    auto missing = run({"new", "nowhere", "--cwd", "gone", "-d"}, work);
    EXPECT_EQ(missing.exit_code, 0) << missing.err;
    EXPECT_TRUE(
        missing.err.ends_with("zeph-mux: no folder '" + (work / "gone").string() + "'; the session starts in the home folder\n"))
        << missing.err;

    auto listed = run({"ls", "--format", "tsv"});
    EXPECT_NE(listed.out.find("here\t" + (work / "rel").string() + "\t"), std::string::npos) << listed.out;
    // The shell itself runs there.
    RawClient client(pipe_name());
    ASSERT_TRUE(client.send(0x03, R"({"name":"here","rows":24,"cols":80})"));
    ASSERT_TRUE(client.send(0x10, "echo \"AT:$PWD:\"\r"));
    std::string seen;
    ASSERT_TRUE(zeph::test::wait_until([&] {
        while (auto frame = client.read(100ms)) seen += frame->payload;
        return seen.find("AT:" + (work / "rel").string() + ":") != std::string::npos;
    })) << seen;
}

}  // namespace
}  // namespace zeph::mux::test
