#include "mux/daemon/session/flags.h"

#include <algorithm>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "testing/wait.h"

namespace zeph::mux {
namespace {

// A terminal that takes at most `room` bytes without waiting, and everything when waited on.
class RoomyWriter final : public ferrule::pty::ByteWriter {
public:
    RoomyWriter(std::string* typed, std::size_t room) : typed_(typed), room_(room) {}
    Expected<std::size_t> write(std::string_view data) override {
        typed_->append(data);
        return data.size();
    }
    Expected<void> flush() override { return {}; }
    Expected<std::size_t> try_write(std::string_view data) override {
        const std::size_t n = std::min(room_, data.size());
        room_ -= n;
        typed_->append(data.substr(0, n));
        return n;
    }

private:
    std::string* typed_;
    std::size_t room_;
};

// The writer thread of a session, for as long as the test runs.
struct WriterThread {
    explicit WriterThread(SessionInput& input) : input_(input), thread_([&input] { input.drain(); }) {}
    ~WriterThread() {
        input_.close();
        thread_.join();
    }
    SessionInput& input_;
    std::thread thread_;
};

TEST(SessionInput, WhatTheTerminalTakesNowIsTypedAtOnceAndTheRestFollowsInOrder) {
    std::string typed;
    SessionInput input(std::make_unique<RoomyWriter>(&typed, 7));
    input.type("abc");
    EXPECT_EQ(typed, "abc");  // on the caller's thread
    input.type("hello");      // room for "hell" only
    EXPECT_EQ(typed, "abchell");
    input.type("X");  // behind the rest, not tried before it
    EXPECT_EQ(typed, "abchell");
    EXPECT_FALSE(input.idle());
    {
        WriterThread writer(input);
        ASSERT_TRUE(test::wait_until([&] { return input.idle(); }));
    }
    EXPECT_EQ(typed, "abchelloX");
}

TEST(SessionInput, PastTheLimitThereIsNoRoomUntilTheWriterHasTypedItAndNothingIsLost) {
    std::string typed;
    SessionInput input(std::make_unique<RoomyWriter>(&typed, 0), 10);
    input.type("123456");
    EXPECT_TRUE(input.has_room());
    input.type("789abc");
    EXPECT_FALSE(input.has_room());
    {
        WriterThread writer(input);
        ASSERT_TRUE(test::wait_until([&] { return input.idle(); }));
        EXPECT_TRUE(input.has_room());
    }
    EXPECT_EQ(typed, "123456789abc");
}

TEST(SessionInput, AfterCloseNothingIsTypedAndTheWriterEnds) {
    std::string typed;
    SessionInput input(std::make_unique<RoomyWriter>(&typed, 0));
    input.type("queued");
    input.close();
    input.type("later");
    input.drain();  // returns at once
    EXPECT_EQ(typed, "");
    EXPECT_TRUE(input.idle());
    EXPECT_TRUE(input.has_room());
}

}  // namespace
}  // namespace zeph::mux
