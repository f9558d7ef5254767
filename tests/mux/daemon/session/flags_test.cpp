#include "mux/daemon/session/flags.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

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

TEST(SessionInput, TypeNowTakesWhatFitsAndTheRestFollowsBeforeAnyOtherWrite) {
    std::string typed;
    SessionInput input(std::make_unique<RoomyWriter>(&typed, 7));
    EXPECT_FALSE(input.type_now("abc"));  // it all went in at once
    EXPECT_EQ(typed, "abc");

    auto rest = input.type_now("hello");  // room for "hell" only
    ASSERT_TRUE(rest);
    EXPECT_EQ(typed, "abchell");
    // Meanwhile another writer waits for the input, however it types.
    auto queued = input.type_now("X");
    ASSERT_TRUE(queued);
    std::thread other([&] { (void)queued->finish(); });
    std::thread blocking([&] { (void)input.type("Y"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // gives a wrong order its chance
    EXPECT_EQ(typed, "abchell");
    ASSERT_TRUE(rest->finish());
    other.join();
    blocking.join();
    EXPECT_TRUE(typed == "abchelloXY" || typed == "abchelloYX") << typed;
}

TEST(SessionInput, AnUnfinishedRestLetsGoOfTheInput) {
    std::string typed;
    SessionInput input(std::make_unique<RoomyWriter>(&typed, 1));
    { auto dropped = input.type_now("ab"); }
    EXPECT_TRUE(input.type("cd"));
    EXPECT_EQ(typed, "acd");
}

}  // namespace
}  // namespace zeph::mux
