// The multiplexer client in-process, against a scripted daemon on the real socket and with
// no daemon program beside the test binary.
#include "mux/client/client.h"

#include <chrono>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "testing/fake_daemon.h"
#include "testing/run_sync.h"
#include "testing/temp_home.h"

namespace zeph::mux {
namespace {

using namespace std::chrono_literals;
using test::FakeDaemon;
using Peer = FakeDaemon::Peer;

TEST(MuxClient, NoProgramBesideTheExecutable) {
    test::TempHome home;
    boost::asio::io_context io;
    const auto start = std::chrono::steady_clock::now();
    auto connection = test::run_sync(io, ensure_daemon());
    ASSERT_FALSE(connection);
    EXPECT_GE(std::chrono::steady_clock::now() - start, FIRST_CONNECT_TIMEOUT);
    EXPECT_EQ(connection.error().kind, ErrorKind::NotFound);
    EXPECT_EQ(connection.error().message, "zeph-mux binary not found next to the current executable");
    EXPECT_EQ(spawn_daemon().error().message, connection.error().message);
}

TEST(MuxClient, KillReplies) {
    struct Case {
        FrameType reply;
        std::string payload;
        std::optional<Error> expect;  // nothing: success
    };
    const Case cases[] = {
        {FrameType::Ok, "", std::nullopt},
        {FrameType::Error, R"({"msg":"no can do"})", Error(ErrorKind::Other, "no can do")},
        {FrameType::Error, "{}", Error(ErrorKind::InvalidData, "missing field `msg` at line 1, column 2")},
        {FrameType::Exited, "", Error(ErrorKind::InvalidData, "unexpected kill reply 0x23")},
    };
    for (const auto& c : cases) {
        test::TempHome home;
        FakeDaemon daemon({[&](Peer& peer) -> boost::asio::awaitable<void> {
            if (!co_await peer.hello() || !co_await peer.read()) co_return;
            co_await peer.send(c.reply, c.payload);
        }});
        boost::asio::io_context io;
        auto killed = test::run_sync(io, send_kill("w"));
        auto frames = daemon.received();
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].payload, R"({"protocol_version":2,"client":"zephforge-desktop"})");
        EXPECT_EQ(frames[1].type, FrameType::Kill);
        EXPECT_EQ(frames[1].payload, R"({"name":"w"})");
        if (!c.expect) {
            EXPECT_TRUE(killed) << killed.error().message;
        } else {
            ASSERT_FALSE(killed);
            EXPECT_EQ(killed.error().kind, c.expect->kind);
            EXPECT_EQ(killed.error().message, c.expect->message);
        }
    }
}

TEST(MuxClient, HelloGivesTheDaemonsAnswer) {
    test::TempHome home;
    FakeDaemon daemon({[](Peer& peer) -> boost::asio::awaitable<void> { co_await peer.hello(); }});
    boost::asio::io_context io;
    auto hello = test::run_sync(io, [&]() -> boost::asio::awaitable<Expected<HelloPayload>> {
        auto connection = co_await ensure_daemon();
        if (!connection) co_return fail(connection.error());
        co_return co_await hello_handshake(*connection, "probe");
    }());
    ASSERT_TRUE(hello) << hello.error().message;
    EXPECT_EQ(*hello, HelloPayload(2, std::string(DAEMON_CLIENT_NAME)));
}

}  // namespace
}  // namespace zeph::mux
