#include "mux/daemon/session/client_channel.h"

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "mux/daemon/session/reader.h"

namespace zeph::mux {
namespace {

namespace asio = boost::asio;

std::string no_resync() {
    ADD_FAILURE() << "unexpected resync";
    return {};
}

class ClientChannelTest : public ::testing::Test {
protected:
    asio::io_context io;  // outlives every receiver below
};

TEST_F(ClientChannelTest, ChunksArriveInOrderAndTheEndAfterThem) {
    auto [sender, receiver] = ClientChannel::make(io.get_executor());
    EXPECT_EQ(sender.send("one", no_resync), ClientSender::Sent::Queued);
    EXPECT_EQ(sender.send("two", no_resync), ClientSender::Sent::Queued);
    EXPECT_EQ(receiver.queued_bytes(), 6u);
    EXPECT_EQ(receiver.try_receive(), "one");
    { ClientSender gone = std::move(sender); }
    EXPECT_FALSE(receiver.finished());  // "two" is still queued
    EXPECT_EQ(receiver.try_receive(), "two");
    EXPECT_TRUE(receiver.finished());
    EXPECT_EQ(receiver.try_receive(), std::nullopt);
}

TEST_F(ClientChannelTest, TakeQueuedMovesWhatFitsAndAlwaysTheFirst) {
    auto [sender, receiver] = ClientChannel::make(io.get_executor());
    for (const char* chunk : {"aaaa", "bb", "cccccc", "d"}) sender.send(chunk, no_resync);
    std::vector<std::string> out;
    EXPECT_EQ(receiver.take_queued(out, 7), 6u);
    EXPECT_EQ(out, (std::vector<std::string>{"aaaa", "bb"}));
    EXPECT_EQ(receiver.take_queued(out, 2), 6u);  // larger than the limit, but the first
    EXPECT_EQ(out.back(), "cccccc");
    EXPECT_EQ(receiver.queued_bytes(), 1u);
    EXPECT_EQ(receiver.take_queued(out, 100), 1u);
    EXPECT_EQ(receiver.take_queued(out, 100), 0u);
    EXPECT_EQ(out.size(), 4u);
    EXPECT_EQ(receiver.queued_bytes(), 0u);
}

TEST_F(ClientChannelTest, OverflowReplacesTheQueueWithTheResyncChunk) {
    auto [sender, receiver] = ClientChannel::make(io.get_executor());
    const std::string chunk(4096, 'x');
    for (std::size_t queued = 0; queued + chunk.size() <= CLIENT_QUEUE_LIMIT; queued += chunk.size())
        ASSERT_EQ(sender.send(chunk, no_resync), ClientSender::Sent::Queued);
    EXPECT_EQ(receiver.queued_bytes(), CLIENT_QUEUE_LIMIT);
    EXPECT_EQ(sender.send("y",
                          [] {
                              return std::string(
                                  "\x1b"
                                  "cRING");
                          }),
              ClientSender::Sent::Resynced);
    EXPECT_EQ(receiver.queued_bytes(), 6u);
    EXPECT_EQ(sender.send("z", no_resync), ClientSender::Sent::Queued);
    EXPECT_EQ(receiver.try_receive(),
              "\x1b"
              "cRING");
    EXPECT_EQ(receiver.try_receive(), "z");
    EXPECT_FALSE(sender.is_closed());  // the client stays attached
}

TEST_F(ClientChannelTest, BroadcastDropsGoneClientsAndLeavesTheOthersAlone) {
    auto a = ClientChannel::make(io.get_executor());
    auto b = ClientChannel::make(io.get_executor());
    auto c = ClientChannel::make(io.get_executor());
    ClientList clients;
    clients.push_back(std::move(a.sender));
    clients.push_back(std::move(b.sender));
    clients.push_back(std::move(c.sender));
    { ClientReceiver gone = std::move(b.receiver); }
    ScrollbackRing ring;
    ring.append("hello");
    broadcast_output(clients, "hello", ring);
    EXPECT_EQ(clients.size(), 2u);
    EXPECT_EQ(a.receiver.try_receive(), "hello");
    EXPECT_EQ(c.receiver.try_receive(), "hello");

    { ClientReceiver gone = std::move(c.receiver); }
    prune_clients(clients);
    EXPECT_EQ(clients.size(), 1u);
    EXPECT_FALSE(a.receiver.finished());
}

TEST_F(ClientChannelTest, ResyncChunkIsAResetAndTheSanitisedRing) {
    ScrollbackRing ring;
    ring.append("before\x1b[12;40Rafter");
    EXPECT_EQ(resync_chunk(ring),
              "\x1b"
              "cbeforeafter");

    // Of two clients, only the one that stopped reading is resynchronised.
    auto slow = ClientChannel::make(io.get_executor());
    auto fast = ClientChannel::make(io.get_executor());
    ClientList clients;
    clients.push_back(std::move(slow.sender));
    clients.push_back(std::move(fast.sender));
    const std::string chunk(4096, 'x');
    for (std::size_t sent = 0; sent <= CLIENT_QUEUE_LIMIT; sent += chunk.size()) {
        broadcast_output(clients, chunk, ring);
        ASSERT_EQ(fast.receiver.try_receive(), chunk);
    }
    EXPECT_EQ(slow.receiver.try_receive(),
              "\x1b"
              "cbeforeafter");
    EXPECT_EQ(slow.receiver.try_receive(), std::nullopt);
}

// With a direct writer, output bypasses the queue only while nothing is queued and the receiver
// is not writing; what a direct write left over and what queued meanwhile keep their order.
TEST_F(ClientChannelTest, DirectWritesOnlyWhileTheReceiverIsIdle) {
    auto [sender, receiver] = ClientChannel::make(io.get_executor());
    std::string direct;
    std::optional<std::string> answer = "";  // what the writer gives back: the unsent rest, or nothing
    receiver.write_directly([&](std::string_view chunk) {
        if (answer) direct += chunk;
        return answer;
    });
    std::vector<std::string> queued;

    EXPECT_EQ(sender.send("a", no_resync), ClientSender::Sent::Queued);
    EXPECT_EQ(direct, "a");
    EXPECT_EQ(receiver.take_queued(queued, 100), 0u);

    answer = "REST";  // the connection took only part of the next chunk
    sender.send("b", no_resync);
    answer = "";
    sender.send("c", no_resync);  // behind the rest, so queued
    EXPECT_EQ(direct, "ab");
    EXPECT_EQ(receiver.take_unsent(), "REST");
    EXPECT_EQ(receiver.take_queued(queued, 100), 1u);
    sender.send("d", no_resync);  // the receiver is writing "c": queued behind it
    receiver.written();           // "d" is still to take
    EXPECT_EQ(receiver.take_queued(queued, 100), 1u);
    EXPECT_EQ(queued, (std::vector<std::string>{"c", "d"}));
    receiver.written();
    sender.send("e", no_resync);
    EXPECT_EQ(direct, "abe");

    answer = std::nullopt;  // the connection takes nothing now
    sender.send("f", no_resync);
    EXPECT_EQ(receiver.try_receive(), "f");
    receiver.written();

    { ClientReceiver gone = std::move(receiver); }
    answer = "";
    EXPECT_EQ(sender.send("g", no_resync), ClientSender::Sent::Gone);
    EXPECT_EQ(direct, "abe");
}

TEST_F(ClientChannelTest, WaitSeesTheUnsentRestAndTheEnd) {
    auto channel = ClientChannel::make(io.get_executor());
    channel.receiver.write_directly([](std::string_view) { return std::optional<std::string>("REST"); });
    channel.sender.send("x", no_resync);
    std::vector<bool> waits;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            waits.push_back(co_await channel.receiver.wait());
            EXPECT_EQ(channel.receiver.take_unsent(), "REST");
            channel.receiver.written();
            { ClientSender gone = std::move(channel.sender); }
            waits.push_back(co_await channel.receiver.wait());
        },
        asio::detached);
    io.run();
    EXPECT_EQ(waits, (std::vector<bool>{true, false}));
    EXPECT_TRUE(channel.receiver.finished());
}

TEST_F(ClientChannelTest, AsioTaskReceivesWhatAThreadSendsThenTheEnd) {
    auto channel = ClientChannel::make(io.get_executor());
    std::vector<std::string> got;
    bool ended = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            while (auto chunk = co_await channel.receiver.receive()) got.push_back(*chunk);
            ended = true;
        },
        asio::detached);
    std::thread feeder([s = std::move(channel.sender)]() mutable {
        for (int i = 0; i < 1000; ++i) s.send(std::to_string(i), no_resync);
        // Dropping the sender closes the channel.
    });
    io.run();
    feeder.join();
    ASSERT_TRUE(ended);
    ASSERT_EQ(got.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], std::to_string(i));
}

TEST_F(ClientChannelTest, AWaitingReceiveCanBeAbandoned) {
    using namespace asio::experimental::awaitable_operators;
    auto channel = ClientChannel::make(io.get_executor());
    bool timer_won = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            asio::steady_timer timer(io, std::chrono::milliseconds(20));
            auto which = co_await (channel.receiver.receive() || timer.async_wait(asio::use_awaitable));
            timer_won = which.index() == 1;
        },
        asio::detached);
    io.run();
    EXPECT_TRUE(timer_won);
    // The sender is still open and can go on sending.
    EXPECT_EQ(channel.sender.send("late", no_resync), ClientSender::Sent::Queued);
}

}  // namespace
}  // namespace zeph::mux
