#include "pty/daemon_channel.h"

#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "testing/run_sync.h"

namespace zeph::pty {
namespace {

using Kind = DaemonCommand::Kind;

std::optional<DaemonCommand> next(boost::asio::io_context& io, CommandReceiver& receiver) {
    return test::run_sync(io, receiver.receive());
}

TEST(DaemonChannel, CommandsComeInTheOrderSentAndTheQueuedInputIsCounted) {
    boost::asio::io_context io;
    auto channel = CommandChannel::make(io.get_executor());
    ASSERT_TRUE(channel.sender.send(DaemonCommand::input("ab")));
    ASSERT_TRUE(channel.sender.send(DaemonCommand::resize(24, 80)));
    ASSERT_TRUE(channel.sender.send(DaemonCommand::input("cde")));
    EXPECT_EQ(channel.sender.queued_input(), 5u);

    auto first = next(io, channel.receiver);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, Kind::Input);
    EXPECT_EQ(first->bytes, "ab");
    EXPECT_EQ(channel.sender.queued_input(), 3u);
    auto second = next(io, channel.receiver);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->kind, Kind::Resize);
    EXPECT_EQ(second->rows, 24);
    EXPECT_EQ(second->cols, 80);
    EXPECT_EQ(channel.sender.queued_input(), 3u);
    auto third = next(io, channel.receiver);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->bytes, "cde");
    EXPECT_EQ(channel.sender.queued_input(), 0u);
}

TEST(DaemonChannel, AWaitingReceiverIsWokenByASendFromAnotherThread) {
    boost::asio::io_context io;
    auto channel = CommandChannel::make(io.get_executor());
    std::optional<DaemonCommand> got;
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { got = co_await channel.receiver.receive(); }, boost::asio::detached);
    io.poll();  // the receiver found nothing and waits
    ASSERT_FALSE(got);
    std::thread sender([&] { channel.sender.send(DaemonCommand::input("x")); });
    io.run();  // until the receive is done
    sender.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, "x");
}

TEST(DaemonChannel, AClosedSenderLetsTheQueueDrainAndThenTheReceiverLearnsTheEnd) {
    boost::asio::io_context io;
    auto channel = CommandChannel::make(io.get_executor());
    ASSERT_TRUE(channel.sender.send(DaemonCommand::input("a")));
    ASSERT_TRUE(channel.sender.send(DaemonCommand::close()));
    EXPECT_FALSE(channel.receiver.closed());
    channel.sender.close();
    EXPECT_TRUE(channel.receiver.closed());  // at once, with commands still queued
    EXPECT_FALSE(channel.sender.send(DaemonCommand::input("late")));

    auto first = next(io, channel.receiver);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->bytes, "a");
    auto second = next(io, channel.receiver);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->kind, Kind::Close);
    EXPECT_FALSE(next(io, channel.receiver));
}

TEST(DaemonChannel, SendsFailAndTheQueueIsDroppedOnceTheReceiverIsGone) {
    boost::asio::io_context io;
    auto channel = CommandChannel::make(io.get_executor());
    ASSERT_TRUE(channel.sender.send(DaemonCommand::input("abc")));
    { CommandReceiver gone = std::move(channel.receiver); }
    EXPECT_EQ(channel.sender.queued_input(), 0u);
    EXPECT_FALSE(channel.sender.send(DaemonCommand::input("d")));
    EXPECT_EQ(channel.sender.queued_input(), 0u);
}

}  // namespace
}  // namespace zeph::pty
