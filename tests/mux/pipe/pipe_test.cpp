// Two real processes on the real socket, each test in a private temporary home.
#include "mux/pipe/pipe.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <grp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "mux/protocol/frame.h"
#include "testing/run_sync.h"
#include "testing/temp_home.h"

namespace zeph::mux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uid_t kNobody = 65534;

// A forked child that runs `body` and ends with its result; it can tell the parent that it
// is ready through a pipe.
class Child {
public:
    explicit Child(std::function<int(int ready_fd)> body) {
        int fds[2];
        if (::pipe(fds) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a test that was stopped
            ::close(fds[0]);
            ::_exit(body(fds[1]));
        }
        ::close(fds[1]);
        ready_fd_ = fds[0];
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        ::close(ready_fd_);
    }
    static void signal_ready(int fd) {
        char c = 'r';
        if (::write(fd, &c, 1) != 1) ::_exit(90);
    }
    // Tells the parent when it became ready (the monotonic clock is one for all processes).
    static void signal_ready_at(int fd, Clock::time_point at) {
        auto ticks = at.time_since_epoch().count();
        if (::write(fd, &ticks, sizeof ticks) != sizeof ticks) ::_exit(90);
    }
    std::optional<Clock::time_point> ready_at() {
        Clock::rep ticks;
        if (::read(ready_fd_, &ticks, sizeof ticks) != sizeof ticks) return std::nullopt;
        return Clock::time_point(Clock::duration(ticks));
    }
    bool wait_ready(std::chrono::milliseconds timeout = 5s) {
        pollfd p{ready_fd_, POLLIN, 0};
        char c;
        return ::poll(&p, 1, static_cast<int>(timeout.count())) == 1 && ::read(ready_fd_, &c, 1) == 1;
    }
    int wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    void kill(int sig) { ::kill(pid_, sig); }

private:
    pid_t pid_ = -1;
    int ready_fd_ = -1;
};

void drop_to_nobody() {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(91);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a change of user clears it
}

// Lets another user reach into `dir`: search rights on every folder from the temporary home
// down to it, and `mode` on `dir` itself.
void open_for_others(const test::TempHome& home, const fs::path& dir, fs::perms mode) {
    for (fs::path p = dir.parent_path();; p = p.parent_path()) {
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        if (p == home.path() || p == p.parent_path()) break;
    }
    fs::permissions(dir, mode);
}

int raw_connect(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The server side of one conversation: hello, then a List answered with one session. A peer
// that closes before its first frame (a probe) is let go, as the daemon does.
awaitable<int> serve_hello_and_list(PipeServer& server) {
    auto connection = co_await server.accept();
    if (!connection) co_return 20;
    auto hello = co_await read_frame(*connection);
    while (!hello && hello.error().is(ErrorKind::UnexpectedEof)) {
        connection = co_await server.accept();
        if (!connection) co_return 20;
        hello = co_await read_frame(*connection);
    }
    if (!hello || hello->type != FrameType::Hello || !decode_payload<HelloPayload>(hello->payload)) co_return 21;
    HelloPayload answer(DAEMON_CLIENT_NAME);
    if (!co_await write_message(*connection, FrameType::Hello, answer)) co_return 22;
    auto request = co_await read_frame(*connection);
    if (!request || request->type != FrameType::List) co_return 23;
    ListResultPayload list({ListEntry("main", std::string("/work"), 10, 20, false, true)});
    if (!co_await write_message(*connection, FrameType::ListResult, list)) co_return 24;
    co_return 0;
}

int run_server(int ready_fd, std::optional<std::chrono::milliseconds> delay = std::nullopt) {
    if (delay) std::this_thread::sleep_for(*delay);
    boost::asio::io_context io;
    auto server = create_first_pipe_server(io.get_executor());
    if (!server) return 10;
    if (delay) Child::signal_ready_at(ready_fd, Clock::now());
    else
        Child::signal_ready(ready_fd);
    return test::run_sync(io, serve_hello_and_list(*server));
}

// The client side of the same conversation; "" when all went as it should.
awaitable<std::string> hello_and_list(std::chrono::milliseconds timeout, Clock::time_point* connected_at = nullptr) {
    auto connection = co_await connect_pipe(timeout);
    if (!connection) co_return "connect: " + connection.error().message;
    if (connected_at) *connected_at = Clock::now();
    HelloPayload hello(CLI_CLIENT_NAME);
    if (auto r = co_await write_message(*connection, FrameType::Hello, hello); !r) co_return "hello: " + r.error().message;
    auto answer = co_await read_frame(*connection);
    if (!answer) co_return "read hello: " + answer.error().message;
    auto their_hello = decode_payload<HelloPayload>(answer->payload);
    if (answer->type != FrameType::Hello || !their_hello) co_return "bad hello";
    if (their_hello->client != DAEMON_CLIENT_NAME || their_hello->protocol_version != PROTOCOL_VERSION)
        co_return "unexpected hello " + std::string(answer->text());
    if (auto r = co_await write_empty(*connection, FrameType::List); !r) co_return "list: " + r.error().message;
    auto reply = co_await read_frame(*connection);
    if (!reply || reply->type != FrameType::ListResult) co_return "no list result";
    auto list = decode_payload<ListResultPayload>(reply->payload);
    if (!list || list->sessions.size() != 1 || list->sessions[0].name != "main") co_return "bad list";
    co_return "";
}

Error connect_error(std::chrono::milliseconds timeout, std::chrono::milliseconds* elapsed = nullptr) {
    boost::asio::io_context io;
    auto start = Clock::now();
    auto r = test::run_sync(io, connect_pipe(timeout));
    if (elapsed) *elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_FALSE(r) << "connected";
    return r ? Error() : r.error();
}

TEST(Pipe, HellosAndARequestBetweenTwoProcesses) {
    test::TempHome home;
    Child server([](int ready) { return run_server(ready); });
    ASSERT_TRUE(server.wait_ready());
    boost::asio::io_context io;
    EXPECT_EQ(test::run_sync(io, hello_and_list(2s)), "");
    EXPECT_EQ(server.wait(), 0);

    struct stat st {};
    ASSERT_EQ(::lstat(socket_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(fs::exists(pipe_name())) << "a server that ended removes its socket";
}

TEST(Pipe, ASecondFirstServerIsRefusedAndTheFirstGoesOn) {
    test::TempHome home;
    Child first([](int ready) { return run_server(ready); });
    ASSERT_TRUE(first.wait_ready());

    boost::asio::io_context io;
    auto second = create_first_pipe_server(io.get_executor());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, ErrorKind::PermissionDenied);
    EXPECT_EQ(second.error().message, "another server already listens on " + pipe_name());
    EXPECT_EQ(probe_pipe().has_value(), true);

    EXPECT_EQ(test::run_sync(io, hello_and_list(2s)), "");
    EXPECT_EQ(first.wait(), 0);
}

TEST(Pipe, AStaleSocketOfAKilledServerDoesNotStopANewOne) {
    test::TempHome home;
    Child dead([](int ready) {
        boost::asio::io_context io;
        auto server = create_first_pipe_server(io.get_executor());
        if (!server) return 10;
        Child::signal_ready(ready);
        ::sleep(30);
        return 0;
    });
    ASSERT_TRUE(dead.wait_ready());
    dead.kill(SIGKILL);
    dead.wait();
    ASSERT_TRUE(fs::is_socket(pipe_name()));

    // Refused connections are "not there yet": retried, and the file is left alone.
    EXPECT_EQ(connect_error(0ms).kind, ErrorKind::TimedOut);
    EXPECT_EQ(probe_pipe().error().kind, ErrorKind::NotFound);
    EXPECT_TRUE(fs::is_socket(pipe_name()));

    Child fresh([](int ready) { return run_server(ready); });
    ASSERT_TRUE(fresh.wait_ready());
    boost::asio::io_context io;
    EXPECT_EQ(test::run_sync(io, hello_and_list(2s)), "");
    EXPECT_EQ(fresh.wait(), 0);
}

TEST(Pipe, ConnectRetriesUntilTheDeadline) {
    test::TempHome home;
    std::chrono::milliseconds elapsed{};

    // One attempt and no pause with a time-out of zero.
    Error e = connect_error(0ms, &elapsed);
    EXPECT_EQ(e.kind, ErrorKind::TimedOut);
    EXPECT_EQ(e.message, "daemon not reachable at " + pipe_name() + " within timeout");
    // Upper bounds here are loose (a second on top) so that a busy machine cannot fail them.
    EXPECT_LT(elapsed, 1s);

    // Attempts at 0, 100, 200 and 300 ms; the one at 300 ms is the last.
    e = connect_error(300ms, &elapsed);
    EXPECT_EQ(e.kind, ErrorKind::TimedOut);
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 300ms + 1s);
}

TEST(Pipe, ConnectReachesAServerThatStartsLate) {
    test::TempHome home;
    auto start = Clock::now();
    Child late([](int ready) { return run_server(ready, 250ms); });
    boost::asio::io_context io;
    Clock::time_point connected{};
    EXPECT_EQ(test::run_sync(io, hello_and_list(8s, &connected)), "");
    auto listening = late.ready_at();
    ASSERT_TRUE(listening);
    EXPECT_GE(connected - start, 250ms);
    EXPECT_LT(connected - *listening, 1s) << "reached on an attempt soon after the server listens";
    EXPECT_EQ(late.wait(), 0);
}

TEST(Pipe, OtherConnectErrorsEndAtOnce) {
    test::TempHome home;
    std::chrono::milliseconds elapsed{};
    // The socket folder is a plain file: connecting gives ENOTDIR, which nobody waits out.
    std::ofstream(socket_dir()) << "not a folder";
    Error e = connect_error(2s, &elapsed);
    EXPECT_EQ(e.os_code, ENOTDIR) << e.message;
    EXPECT_LT(elapsed, 1s);

    home.set("ZEPH_MUX_SOCKET_DIR", "/" + std::string(100, 'r'));
    e = connect_error(2s, &elapsed);
    EXPECT_EQ(e.kind, ErrorKind::InvalidInput);
    EXPECT_NE(e.message.find("socket path too long"), std::string::npos) << e.message;
    EXPECT_LT(elapsed, 1s);
}

TEST(Pipe, TheServerTrustsOnlyAPrivateFolderOfItsUser) {
    test::TempHome home;
    boost::asio::io_context io;
    const fs::path dir = socket_dir();
    auto refusal = [&] {
        auto server = create_first_pipe_server(io.get_executor());
        EXPECT_FALSE(server);
        return server ? std::string() : server.error().message;
    };

    std::ofstream(dir) << "x";
    EXPECT_EQ(refusal(), "unsafe socket folder " + dir.string() + ": not a directory");
    fs::remove(dir);

    fs::create_directory_symlink(home.path() / "tmp", dir);
    EXPECT_EQ(refusal(), "unsafe socket folder " + dir.string() + ": not a directory");
    fs::remove(dir);

    fs::create_directory(dir);
    fs::permissions(dir, fs::perms(0755));
    EXPECT_EQ(refusal(), "unsafe socket folder " + dir.string() + ": mode 755, not 700");

    if (::geteuid() == 0) {
        fs::permissions(dir, fs::perms(0700));
        ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
        EXPECT_EQ(refusal(), "unsafe socket folder " + dir.string() + ": owned by uid 65534, not 0");
    }
    fs::remove(dir);

    // A new folder is 0700 whatever the umask.
    mode_t old = ::umask(0777);
    auto server = create_first_pipe_server(io.get_executor());
    ::umask(old);
    ASSERT_TRUE(server) << server.error().message;
    struct stat st {};
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Pipe, WritingToAClosedPeerFailsWithoutSigpipe) {
    test::TempHome home;
    boost::asio::io_context io;
    auto server = create_first_pipe_server(io.get_executor());
    ASSERT_TRUE(server) << server.error().message;
    auto outcome = test::run_sync(io, [&]() -> awaitable<Expected<void>> {
        auto client = co_await connect_pipe(1s);
        auto accepted = co_await server->accept();
        if (!client || !accepted) co_return fail(ErrorKind::Other, "no connection");
        accepted->close();
        // The first writes may still land in the socket's buffer; the peer's close shows soon.
        const std::vector<std::uint8_t> chunk(65536, 'x');
        for (int i = 0; i < 64; ++i) {
            auto r = co_await write_frame(*client, FrameType::Input, chunk);
            if (!r) co_return r;
        }
        co_return Expected<void>();
    }());
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().os_code == EPIPE || outcome.error().os_code == ECONNRESET) << outcome.error().message;
}

TEST(Pipe, TheServerClosesAPeerOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    test::TempHome home;
    boost::asio::io_context io;
    auto server = create_first_pipe_server(io.get_executor());
    ASSERT_TRUE(server) << server.error().message;
    // Let the stranger reach the socket, so that only the server's own check can refuse it.
    open_for_others(home, socket_dir(), fs::perms(0711));
    fs::permissions(pipe_name(), fs::perms(0666));

    std::atomic<int> first_frame{-1};
    std::thread loop([&] {
        test::run_sync(io, [&]() -> awaitable<void> {
            auto connection = co_await server->accept();
            if (!connection) co_return;
            auto frame = co_await read_frame(*connection);
            first_frame = frame ? static_cast<int>(code(frame->type)) : -2;
        }());
    });

    const std::string path = pipe_name();
    Child stranger([path](int) {
        drop_to_nobody();
        int fd = raw_connect(path);
        if (fd < 0) return 2;
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        // Closed unserved: the write or the read finds the server gone.
        const std::uint8_t list[] = {0x07, 0, 0, 0, 0};
        if (::send(fd, list, sizeof list, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof list))
            return errno == EPIPE || errno == ECONNRESET ? 0 : 3;
        char c;
        ssize_t n = ::read(fd, &c, 1);
        return n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 4;
    });
    EXPECT_EQ(stranger.wait(), 0);

    // The next peer, of this user, is the first one the server hands out.
    int fd = raw_connect(path);
    ASSERT_GE(fd, 0);
    const std::uint8_t ok[] = {0x20, 0, 0, 0, 0};
    ASSERT_EQ(::write(fd, ok, sizeof ok), static_cast<ssize_t>(sizeof ok));
    loop.join();
    ::close(fd);
    EXPECT_EQ(first_frame.load(), 0x20);
}

TEST(Pipe, TheClientRefusesAServerOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
    test::TempHome home;
    const fs::path dir = socket_dir();
    fs::create_directory(dir);
    // Open the folder so that the stranger can make its socket there.
    open_for_others(home, dir, fs::perms::all);
    const std::string path = pipe_name();
    Child stranger([path](int ready) {
        drop_to_nobody();
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.data(), path.size());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) return 2;
        Child::signal_ready(ready);
        ::sleep(30);
        return 0;
    });
    ASSERT_TRUE(stranger.wait_ready());

    std::chrono::milliseconds elapsed{};
    Error e = connect_error(2s, &elapsed);
    EXPECT_EQ(e.kind, ErrorKind::PermissionDenied);
    EXPECT_EQ(e.message, "refusing the server at " + path + ": it runs as uid 65534, not 0");
    EXPECT_LT(elapsed, 1s) << "refused at once, not retried";
    EXPECT_EQ(probe_pipe().error().kind, ErrorKind::PermissionDenied);
}

}  // namespace
}  // namespace zeph::mux
