// The companion server against hostile clients on the same machine: idle and slow connections,
// huge bodies where none belongs, connection floods and loose framing. Every client that
// misbehaves comes from loopback addresses of its own (all of 127/8 is this machine), so that
// the per-address limit shows; a well-behaved client from another address is still served.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <atomic>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "companion/http/engine.h"
#include "companion/http/limits.h"
#include "companion/loopback_client.h"
#include "companion/running_companion.h"
#include "testing/sanitizer.h"
#include "testing/wait.h"

namespace zeph::webcam {
namespace {

using namespace std::chrono_literals;

constexpr const char* kVisitor = "127.0.0.2";  // the well-behaved client

class Hostile : public RunningCompanion {
protected:
    // One GET /webcam/status from the visitor: its status (0 when none came) and how long it took.
    std::pair<int, std::chrono::milliseconds> visit() {
        const auto start = std::chrono::steady_clock::now();
        int fd = test::connect_loopback(port, kVisitor);
        if (fd < 0) return {0, 0ms};
        test::send_text(fd, "GET /webcam/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        auto got = test::receive_until_closed(fd, 10s);
        ::close(fd);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        const int status = got.bytes.starts_with("HTTP/1.1 ") ? std::atoi(got.bytes.c_str() + 9) : 0;
        return {status, took};
    }
};

TEST_F(Hostile, IdleAndSlowConnectionsLeaveAVisitorServedAtOnce) {
    start_server();
    // A thousand idle connections from four addresses, eight that send their head a byte at a
    // time and eight that send a body that way.
    std::vector<std::unique_ptr<test::ConnectionHolder>> holders;
    for (const char* from : {"127.0.1.1", "127.0.1.2", "127.0.1.3", "127.0.1.4"})
        holders.push_back(std::make_unique<test::ConnectionHolder>(port, from, 250));
    holders.push_back(std::make_unique<test::ConnectionHolder>(port, "127.0.2.1", 8, "GET /webcam/status HTTP/1.1\r\n", 200ms,
                                                               "X-Slow: 1\r\n"));
    holders.push_back(std::make_unique<test::ConnectionHolder>(
        port, "127.0.2.2", 8,
        fmt::format("POST /folders HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {}\r\n"
                    "Content-Type: application/json\r\nContent-Length: 100000\r\n\r\n",
                    token),
        200ms, " "));
    for (auto& holder : holders) ASSERT_GT(holder->opened(), 0);
    // Each address holds its share of places, no more; the rest were closed unread.
    ASSERT_TRUE(test::wait_until([&] { return server->connections() >= 4 * kMaxConnectionsPerPeer + 16; }, 20s))
        << server->connections();
    EXPECT_LE(server->connections(), 4 * kMaxConnectionsPerPeer + 16);
    auto [status, took] = visit();
    EXPECT_EQ(status, 200);
    EXPECT_LT(took, 1s);
}

TEST_F(Hostile, BodiesOfGetAndOptionsAreDroppedAsTheyCome) {
    start_server();
    const long before = test::resident_kb();
    test::PeakResident sampler;
    constexpr std::size_t kBody = 60'000'000;
    static const std::string block(64 * 1024, 'x');
    std::vector<std::thread> senders;
    std::vector<int> statuses(16, 0);
    for (int i = 0; i < 16; ++i)
        senders.emplace_back([&, i] {
            int fd = test::connect_loopback(port, "127.0.3.1");
            if (fd < 0) return;
            const char* method = i % 2 ? "OPTIONS" : "GET";
            test::send_text(fd, fmt::format("{} /webcam/status HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: {}\r\n"
                                            "Connection: close\r\n\r\n",
                                            method, kBody));
            for (std::size_t sent = 0; sent < kBody; sent += block.size())
                if (!test::send_text(fd, std::string_view(block).substr(0, std::min(block.size(), kBody - sent)))) break;
            auto got = test::receive_until_closed(fd, 60s);
            if (got.bytes.starts_with("HTTP/1.1 ")) statuses[i] = std::atoi(got.bytes.c_str() + 9);
            ::close(fd);
        });
    for (auto& t : senders) t.join();
    const long peak = sampler.stop();
    EXPECT_EQ(statuses, std::vector<int>(16, 200));
    // The address sanitizer keeps freed memory in quarantine: there only the paths run.
    if (!test::address_sanitizer) {
        EXPECT_LT(peak - before, 50 * 1024) << "kB more at the peak";
    }
}

TEST_F(Hostile, AFloodOfConnectionsLeavesDescriptorsForTerminals) {
    // A common soft limit: the server must keep to its share of it.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(1024, saved.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    struct Restore {
        rlimit limit;
        ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{saved};
    start_server();
    const std::size_t cap = connection_cap(low.rlim_cur);
    std::vector<std::unique_ptr<test::ConnectionHolder>> floods;
    for (int i = 0; i < 10; ++i)
        floods.push_back(std::make_unique<test::ConnectionHolder>(port, fmt::format("127.0.4.{}", i + 1).c_str(), 250));
    ASSERT_TRUE(test::wait_until([&] { return server->connections() >= cap; }, 20s)) << server->connections();
    // A terminal: a pseudo-terminal pair, and a file beside it.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0) << std::strerror(errno);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(slave, 0) << std::strerror(errno);
    int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(file, 0) << std::strerror(errno);
    for (int fd : {master, slave, file})
        if (fd >= 0) ::close(fd);
    EXPECT_LE(server->connections(), cap);
}

// Each of these ends with 400 and a closed connection; what follows in the same bytes is never
// answered.
TEST_F(Hostile, LooseFramingIsRefusedAndNothingAfterItIsRead) {
    start_server();
    const std::string next = "GET /webcam/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string head = "POST /folders HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                             "\r\nContent-Type: application/json\r\n";
    struct Row {
        const char* name;
        std::string text;
        int status;
    };
    const Row rows[] = {
        {"a length beside chunked", head + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + next, 400},
        {"chunked beside a length", head + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" + next, 400},
        {"another coding beside a length", head + "Transfer-Encoding: gzip\r\nContent-Length: 5\r\n\r\nhello" + next, 400},
        {"a coding that is not chunked", head + "Transfer-Encoding: gzip\r\n\r\nhello" + next, 400},
        {"two lengths", head + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n{}{}{}" + next, 400},
        {"a malformed length", head + "Content-Length: 12abc\r\n\r\n{\"name\":\"x\"}" + next, 400},
        {"a broken chunk", head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n" + next, 400},
        // Refused for its size: its body is never read, so the request inside it is not either.
        {"bytes after a refused body", head + fmt::format("Content-Length: {}\r\n\r\n", kDefaultBodyLimit + 1) + next + next,
         413},
    };
    for (const auto& row : rows) {
        int fd = test::connect_loopback(port);
        ASSERT_GE(fd, 0);
        test::send_text(fd, row.text);
        auto got = test::receive_until_closed(fd, 15s);
        ::close(fd);
        EXPECT_TRUE(got.closed) << row.name;
        EXPECT_TRUE(got.bytes.starts_with(fmt::format("HTTP/1.1 {} ", row.status))) << row.name << ": " << got.bytes;
        EXPECT_EQ(got.bytes.find("HTTP/1.1", 1), std::string::npos) << row.name << " answered twice: " << got.bytes;
    }
}

TEST_F(Hostile, AHeadTooLargeOrTooSlowEndsTheConnection) {
    start_server();
    int big = test::connect_loopback(port);
    test::send_text(
        big, "GET /webcam/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(kHeaderSizeLimit, 'a') + "\r\n\r\n");
    auto got = test::receive_until_closed(big, 15s);
    ::close(big);
    EXPECT_TRUE(got.closed);
    EXPECT_TRUE(got.bytes.starts_with("HTTP/1.1 431 ")) << got.bytes;

    // Half a head, then nothing: closed once its time is up, with no reply.
    int slow = test::connect_loopback(port);
    test::send_text(slow, "GET /webcam/status HTTP/1.1\r\n");
    const auto start = std::chrono::steady_clock::now();
    auto silent = test::receive_until_closed(slow, kHeaderTimeLimit + 20s);
    ::close(slow);
    EXPECT_TRUE(silent.closed);
    EXPECT_TRUE(silent.bytes.empty()) << silent.bytes;
    EXPECT_GE(std::chrono::steady_clock::now() - start, kHeaderTimeLimit - 1s);
}

TEST_F(Hostile, AKeptAliveConnectionServesInTurnAndClosesWhenIdle) {
    start_server();
    int fd = test::connect_loopback(port);
    ASSERT_GE(fd, 0);
    const std::string ask = "GET /webcam/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // Two requests in one write, a third later: three replies on the one connection.
    test::send_text(fd, ask + ask);
    std::string in;
    ASSERT_TRUE(test::receive_count(fd, in, "HTTP/1.1 200 ", 2, 10s)) << in;
    test::send_text(fd, ask);
    const auto start = std::chrono::steady_clock::now();
    auto rest = test::receive_until_closed(fd, kIdleKeepAlive + 20s);
    ::close(fd);
    in += rest.bytes;
    EXPECT_EQ(test::occurrences(in, "HTTP/1.1 200 "), 3u) << in;
    EXPECT_TRUE(rest.closed);
    EXPECT_GE(std::chrono::steady_clock::now() - start, kIdleKeepAlive - 1s);
}

}  // namespace
}  // namespace zeph::webcam
