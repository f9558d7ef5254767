#include "ferrule_pty/pty.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_home.h"
#include "testing/wait.h"

namespace ferrule::pty {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Everything a terminal prints, read by a thread of its own until the end of data.
class Output {
public:
    explicit Output(std::unique_ptr<ByteReader> reader)
        : thread_([this, r = std::move(reader)] {
              char buf[4096];
              for (;;) {
                  auto n = r->read(buf);
                  std::lock_guard lock(mutex_);
                  if (!n || *n == 0) {
                      ended_ = true;
                      changed_.notify_all();
                      return;
                  }
                  text_.append(buf, *n);
                  changed_.notify_all();
              }
          }) {}
    ~Output() { thread_.join(); }

    bool wait_for(const std::string& needle, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return text_.find(needle) != std::string::npos; });
    }
    bool wait_end(std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return ended_; });
    }
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    bool ended_ = false;
    std::thread thread_;
};

// A command started in a new terminal, with its output collected. Released in the order that
// lets the output end: the terminal first, then the reader.
struct Running {
    PtyPair pair;
    std::unique_ptr<ChildProcess> child;
    std::unique_ptr<Output> out;

    ~Running() {
        pair.master.reset();
        pair.slave.reset();
        out.reset();
        if (child) (void)child->kill();
    }
    void release_terminal() {
        pair.master.reset();
        pair.slave.reset();
    }
};

PtyCommand sh(const std::string& script) {
    PtyCommand command = command_new("/bin/sh");
    command.add_arg("-c");
    command.add_arg(script);
    return command;
}

std::unique_ptr<Running> start(PtyCommand command, PtySize size = {24, 80, 0, 0}) {
    auto run = std::make_unique<Running>();
    auto pair = new_pty_backend()->open_pty(size);
    EXPECT_TRUE(pair) << pair.error().message;
    if (!pair) return nullptr;
    run->pair = std::move(*pair);
    auto reader = run->pair.master->reader();
    EXPECT_TRUE(reader);
    run->out = std::make_unique<Output>(std::move(*reader));
    auto child = run->pair.slave->spawn(std::move(command));
    EXPECT_TRUE(child) << child.error().message;
    if (child) run->child = std::move(*child);
    return run;
}

std::set<std::string> open_descriptors(std::uint32_t pid) {
    std::set<std::string> fds;
    for (auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) fds.insert(e.path().filename());
    return fds;
}

TEST(Pty, ChildSeesTheCreatedThenTheResizedSize) {
    auto run = start(sh("stty size; read line; stty size; read line"), {30, 100, 0, 0});
    ASSERT_TRUE(run && run->child);
    ASSERT_TRUE(run->out->wait_for("30 100")) << run->out->text();
    ASSERT_TRUE(run->pair.master->resize({40, 120, 7, 9}));
    EXPECT_EQ(run->pair.master->current_size(), (PtySize{40, 120, 7, 9}));
    auto writer = run->pair.master->writer();
    ASSERT_TRUE(writer);
    ASSERT_TRUE((*writer)->write_all("\n"));
    EXPECT_TRUE(run->out->wait_for("40 120")) << run->out->text();
}

TEST(Pty, FolderEnvironmentAndTermReachTheChild) {
    zeph::test::TempHome home;
    home.set("ZEPH_PTY_MARK", "mark-42");
    home.unset("TERM");
    const fs::path work = home.path() / "work dir";
    fs::create_directories(work);
    PtyCommand command = sh("echo \"[$(pwd)] [$ZEPH_PTY_MARK] [$TERM] [$COLORTERM]\"");
    command.set_cwd(work.string());
    auto run = start(std::move(command));
    ASSERT_TRUE(run && run->child);
    EXPECT_TRUE(run->out->wait_for("[" + work.string() + "] [mark-42] [xterm-256color] [truecolor]")) << run->out->text();

    // The terminal the program was started from is not the child's.
    home.set("TERM", "xterm");
    auto ours = start(sh("echo \"[$(pwd)] [$TERM]\""));  // no folder: HOME
    ASSERT_TRUE(ours && ours->child);
    EXPECT_TRUE(ours->out->wait_for("[" + (home.path() / "home").string() + "] [xterm-256color]")) << ours->out->text();

    // A command that names its own terminal keeps it.
    PtyCommand own = sh("echo \"[$TERM]\"");
    own.set_env("TERM", "vt100");
    auto kept = start(std::move(own));
    ASSERT_TRUE(kept && kept->child);
    EXPECT_TRUE(kept->out->wait_for("[vt100]")) << kept->out->text();
}

TEST(Pty, ExitCodeAndSignalComeBack) {
    auto run = start(sh("exit 7"));
    ASSERT_TRUE(run && run->child);
    auto status = run->child->wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (ExitStatus{7, 0}));
    EXPECT_EQ(run->child->poll_exit(), (ExitStatus{7, 0}));
    EXPECT_TRUE(run->child->kill());  // an ended process: still success

    auto killed = start(sh("sleep 300"));
    ASSERT_TRUE(killed && killed->child);
    EXPECT_EQ(killed->child->poll_exit(), std::nullopt);
    ASSERT_TRUE(killed->child->kill());
    EXPECT_EQ(killed->child->wait_exit().value(), (ExitStatus{128 + SIGKILL, SIGKILL}));
}

TEST(Pty, ChildHoldsOnlyTheTerminalOnZeroOneAndTwo) {
    PtyCommand command = command_new("/bin/sleep");
    command.add_arg("30");
    // A descriptor of ours without close-on-exec must not reach the child either.
    int leak = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leak, 0);
    auto sleeper = start(std::move(command));
    ::close(leak);
    ASSERT_TRUE(sleeper && sleeper->child);
    const auto pid = *sleeper->child->pid();
    // The loader opens libraries for a moment; a descriptor passed on to the child stays.
    const std::set<std::string> standard{"0", "1", "2"};
    EXPECT_TRUE(zeph::test::wait_until([&] { return open_descriptors(pid) == standard; }))
        << ::testing::PrintToString(open_descriptors(pid));
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/0").string().rfind("/dev/pts/", 0), 0u);
    EXPECT_EQ(::getsid(static_cast<pid_t>(pid)), static_cast<pid_t>(pid));
}

TEST(Pty, EveryChildIsReapedWithoutAWait) {
    auto run = start(sh("exit 0"));
    ASSERT_TRUE(run && run->child);
    const long pid = *run->child->pid();
    run->child.reset();
    EXPECT_TRUE(zeph::test::wait_until([&] { return zeph::test::process_state(pid) == 0; }))
        << "state " << zeph::test::process_state(pid);
}

TEST(Pty, KillEndsTheWholeSessionBackgroundJobsIncluded) {
    // With job control the background job has a process group of its own.
    auto run = start(sh("set -m; sleep 300 & echo \"bg=$! \"; sleep 300"));
    ASSERT_TRUE(run && run->child);
    ASSERT_TRUE(run->out->wait_for(" \r\n")) << run->out->text();
    const std::string text = run->out->text();
    const long bg = std::stol(text.substr(text.find("bg=") + 3));
    const auto pid = static_cast<pid_t>(*run->child->pid());
    ASSERT_NE(::getpgid(static_cast<pid_t>(bg)), ::getpgid(pid));
    ASSERT_EQ(::getsid(static_cast<pid_t>(bg)), pid);

    ASSERT_TRUE(run->child->kill());
    EXPECT_EQ(run->child->wait_exit().value().signal, SIGKILL);
    EXPECT_TRUE(zeph::test::wait_until([&] { return zeph::test::process_ended(bg); }));
}

TEST(Pty, WriterIsTakenOnce) {
    auto pair = new_pty_backend()->open_pty({});
    ASSERT_TRUE(pair);
    auto first = pair->master->writer();
    ASSERT_TRUE(first);
    auto second = pair->master->writer();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "writer already taken");
}

// A child that has stopped reading its input, so that the input fills up; and the writer.
struct Stalled {
    std::unique_ptr<Running> run;
    std::unique_ptr<ByteWriter> writer;
};

std::optional<Stalled> start_stalled() {
    auto run = start(sh("stty raw -echo; echo ready; exec sleep 300"));
    if (!run || !run->child || !run->out->wait_for("ready")) return std::nullopt;
    auto writer = run->pair.master->writer();
    EXPECT_TRUE(writer);
    if (!writer) return std::nullopt;
    return Stalled{std::move(run), std::move(*writer)};
}

TEST(Pty, ReleasingTheTerminalHangsUpAndWakesBlockedReadersAndWriters) {
    auto stalled = start_stalled();
    ASSERT_TRUE(stalled);
    auto& run = stalled->run;
    auto& writer = stalled->writer;
    std::atomic<std::size_t> written{0};
    std::atomic<bool> writer_done{false};
    std::string writer_error;
    std::thread filler([&] {
        const std::string chunk(65536, 'x');
        for (int i = 0; i < 64; ++i) {
            auto n = writer->write(chunk);
            if (!n) {
                writer_error = n.error().message;
                break;
            }
            written += *n;
        }
        writer_done = true;
    });
    ASSERT_TRUE(zeph::test::wait_until([&] { return written.load() > 0; }));
    EXPECT_FALSE(writer_done.load());

    run->release_terminal();
    filler.join();
    EXPECT_EQ(writer_error, "Broken pipe (os error 32)");
    EXPECT_TRUE(run->out->wait_end());
    auto status = run->child->wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGHUP);
}

TEST(Pty, TryWriteTakesWhatFitsWithoutWaitingAndFailsOnceReleased) {
    auto stalled = start_stalled();
    ASSERT_TRUE(stalled);
    auto& writer = stalled->writer;
    const std::string chunk(65536, 'x');
    std::size_t taken = 0;
    bool full = false;
    for (int i = 0; i < 1024 && !full; ++i) {  // nobody reads, so the input fills up
        auto n = writer->try_write(chunk);
        ASSERT_TRUE(n) << n.error().message;
        taken += *n;
        full = *n == 0;
    }
    EXPECT_TRUE(full);
    EXPECT_GT(taken, 0u);

    stalled->run->release_terminal();
    auto after = writer->try_write("y");
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().message, "Broken pipe (os error 32)");
}

// What an event loop watches in place of a blocked read: the output's handle, whose reads never
// wait, and the release signal's, readable from the release on.
TEST(Pty, WaitHandlesShowTheOutputAndTheRelease) {
    auto pair = new_pty_backend()->open_pty({24, 80, 0, 0});
    ASSERT_TRUE(pair) << pair.error().message;
    auto reader = pair->master->reader();
    ASSERT_TRUE(reader);
    const auto handles = (*reader)->wait_handles();
    const auto readable = [](std::intptr_t handle, std::chrono::milliseconds timeout) {
        pollfd p{static_cast<int>(handle), POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(timeout.count())) == 1;
    };
    auto child = pair->slave->spawn(sh("stty raw -echo; echo ready; exec sleep 300"));
    ASSERT_TRUE(child) << child.error().message;

    std::string seen;
    char buffer[256];
    while (seen.find("ready\n") == std::string::npos && readable(handles.output, 10s)) {
        const ssize_t n = ::read(static_cast<int>(handles.output), buffer, sizeof buffer);
        if (n > 0) seen.append(buffer, static_cast<std::size_t>(n));
    }
    ASSERT_NE(seen.find("ready\n"), std::string::npos) << seen;
    EXPECT_EQ(::read(static_cast<int>(handles.output), buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_FALSE(readable(handles.released, 0ms));

    pair->master.reset();
    pair->slave.reset();
    EXPECT_TRUE(readable(handles.released, 10s));
    EXPECT_TRUE(readable(handles.released, 0ms));
    auto status = (*child)->wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGHUP);
}

TEST(Pty, EndOfDataComesAfterAllOutput) {
    auto run = start(sh("head -c 300000 /dev/zero | tr '\\0' a; echo; echo END"));
    ASSERT_TRUE(run && run->child);
    // With our slave released, the end of data is the child letting go of the terminal.
    run->pair.slave.reset();
    ASSERT_TRUE(run->out->wait_end(20s));
    const std::string text = run->out->text();
    EXPECT_EQ(std::count(text.begin(), text.end(), 'a'), 300000);
    EXPECT_NE(text.find("END"), std::string::npos);
    EXPECT_EQ(run->child->wait_exit().value(), (ExitStatus{0, 0}));
}

TEST(Pty, SpawnFailuresSayWhatWasStarted) {
    auto pair = new_pty_backend()->open_pty({});
    ASSERT_TRUE(pair);
    auto missing = pair->slave->spawn(command_new("/no/such/program"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message.rfind("execve `\"/no/such/program\"` in cwd `", 0), 0u) << missing.error().message;
    EXPECT_NE(missing.error().message.find("No such file or directory"), std::string::npos);

    PtyCommand nul = command_new("/bin/echo");
    nul.add_arg(std::string("a\0b", 3));
    auto refused = pair->slave->spawn(std::move(nul));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "invalid encoding for command line argument \"a\\0b\"");

    // The terminal is still usable after a failed start.
    auto ok = pair->slave->spawn(command_new("/bin/true"));
    ASSERT_TRUE(ok);
    EXPECT_TRUE((*ok)->wait_exit().value().success());
}

}  // namespace
}  // namespace ferrule::pty
