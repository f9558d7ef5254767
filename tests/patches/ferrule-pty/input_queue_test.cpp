#include "ferrule_pty/input_queue.h"

#include <algorithm>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "testing/wait.h"

namespace ferrule::pty {
namespace {

// A terminal that takes at most `room` bytes without waiting, and everything when waited on.
class RoomyWriter final : public ByteWriter {
public:
    RoomyWriter(std::string* typed, std::size_t room) : typed_(typed), room_(room) {}
    zeph::Expected<std::size_t> write(std::string_view data) override {
        typed_->append(data);
        return data.size();
    }
    zeph::Expected<void> flush() override { return {}; }
    zeph::Expected<std::size_t> try_write(std::string_view data) override {
        const std::size_t n = std::min(room_, data.size());
        room_ -= n;
        typed_->append(data.substr(0, n));
        return n;
    }

private:
    std::string* typed_;
    std::size_t room_;
};

// The terminal's writer thread, for as long as the test runs.
struct WriterThread {
    explicit WriterThread(InputQueue& input) : input_(input), thread_([&input] { input.drain(); }) {}
    ~WriterThread() {
        input_.close();
        thread_.join();
    }
    InputQueue& input_;
    std::thread thread_;
};

TEST(InputQueue, WhatTheTerminalTakesNowIsWrittenAtOnceAndTheRestFollowsInOrder) {
    std::string typed;
    InputQueue input(std::make_unique<RoomyWriter>(&typed, 7));
    ASSERT_TRUE(input.push("abc"));
    EXPECT_EQ(typed, "abc");           // on the caller's thread
    ASSERT_TRUE(input.push("hello"));  // room for "hell" only
    EXPECT_EQ(typed, "abchell");
    ASSERT_TRUE(input.push("X"));  // behind the rest, not tried before it
    EXPECT_EQ(typed, "abchell");
    EXPECT_EQ(input.pending(), 2u);
    {
        WriterThread writer(input);
        ASSERT_TRUE(zeph::test::wait_until([&] { return input.pending() == 0; }));
    }
    EXPECT_EQ(typed, "abchelloX");
}

TEST(InputQueue, PastTheLimitAPushFailsAndWhatWasQueuedStays) {
    std::string typed;
    InputQueue input(std::make_unique<RoomyWriter>(&typed, 0));
    ASSERT_TRUE(input.push("123456", 10));
    EXPECT_EQ(input.push("789abc", 10).error().message, "terminal input buffer full");
    ASSERT_TRUE(input.push("7890", 10));
    EXPECT_EQ(input.push(std::string(11, 'x'), 10).error().message, "terminal input buffer full");
    ASSERT_TRUE(input.push("more"));  // no limit
    {
        WriterThread writer(input);
        ASSERT_TRUE(zeph::test::wait_until([&] { return input.pending() == 0; }));
        ASSERT_TRUE(input.push("!", 10));
        ASSERT_TRUE(zeph::test::wait_until([&] { return input.pending() == 0; }));
    }
    EXPECT_EQ(typed, "1234567890more!");
}

TEST(InputQueue, APartialPushTakesWhatTheTerminalAndTheLimitLeaveRoomFor) {
    std::string typed;
    InputQueue input(std::make_unique<RoomyWriter>(&typed, 3));
    EXPECT_EQ(*input.push_some("abcdefgh", 4), 7u) << "3 written at once, 4 queued";
    EXPECT_EQ(*input.push_some("hijk", 4), 0u);
    EXPECT_EQ(*input.push_some("", 4), 0u);
    EXPECT_EQ(input.pending(), 4u);
    {
        WriterThread writer(input);
        ASSERT_TRUE(zeph::test::wait_until([&] { return input.pending() == 0; }));
        EXPECT_EQ(*input.push_some("hijk", 4), 4u);
        ASSERT_TRUE(zeph::test::wait_until([&] { return input.pending() == 0; }));
    }
    EXPECT_EQ(typed, "abcdefghijk");
    input.close();
    EXPECT_EQ(input.push_some("x", 4).error().message, "Broken pipe (os error 32)");
}

TEST(InputQueue, AfterCloseNothingIsWrittenAndTheWriterEnds) {
    std::string typed;
    InputQueue input(std::make_unique<RoomyWriter>(&typed, 0));
    ASSERT_TRUE(input.push("queued"));
    input.close();
    EXPECT_EQ(input.push("later").error().message, "Broken pipe (os error 32)");
    input.drain();  // returns at once
    EXPECT_EQ(typed, "");
    EXPECT_EQ(input.pending(), 0u);
}

}  // namespace
}  // namespace ferrule::pty
