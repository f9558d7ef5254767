#include "mux/daemon/session/ring.h"

#include <cstdint>
#include <random>

#include <gtest/gtest.h>

namespace zeph::mux {
namespace {

// Output that never repeats within the limit, so a tail taken from the wrong place shows.
std::string output(std::size_t size, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

TEST(ScrollbackRing, HoldsExactlyTheLastLimitBytesOfLongerOutput) {
    const std::string all = output(2 * SCROLLBACK_LIMIT + 123'457, 1);
    ScrollbackRing ring;
    std::size_t fed = 0;
    // Reads of 4,096 bytes, with a few odd sizes among them.
    for (std::size_t k = 0; fed < all.size(); ++k) {
        std::size_t n = std::min<std::size_t>(k % 7 == 3 ? 1 + k % 4096 : 4096, all.size() - fed);
        ring.append(std::string_view(all).substr(fed, n));
        fed += n;
        if (fed <= SCROLLBACK_LIMIT && k % 97 == 0) {
            ASSERT_EQ(ring.copy(), all.substr(0, fed)) << fed;
        }
    }
    ASSERT_EQ(ring.size(), SCROLLBACK_LIMIT);
    EXPECT_EQ(ring.copy(), all.substr(all.size() - SCROLLBACK_LIMIT));
}

TEST(ScrollbackRing, AFullChunkPushesOutOnlyWhatPassesTheLimit) {
    const std::string first = output(SCROLLBACK_LIMIT - 2, 2);
    const std::string chunk = output(4096, 3);
    ScrollbackRing ring;
    for (std::size_t at = 0; at < first.size(); at += 4096) ring.append(std::string_view(first).substr(at, 4096));
    ASSERT_EQ(ring.size(), SCROLLBACK_LIMIT - 2);
    ring.append(chunk);
    ASSERT_EQ(ring.size(), SCROLLBACK_LIMIT);
    EXPECT_EQ(ring.copy(), first.substr(4094) + chunk);
}

TEST(ScrollbackRing, AChunkPastTheLimitKeepsItsOwnTail) {
    ScrollbackRing ring;
    ring.append("older output");
    const std::string huge = output(SCROLLBACK_LIMIT + 10, 4);
    ring.append(huge);
    EXPECT_EQ(ring.copy(), huge.substr(10));
    ring.append("next");
    EXPECT_EQ(ring.copy(), huge.substr(14) + "next");
}

TEST(ScrollbackRing, WrappedContentReadsOldestFirst) {
    const std::string all = output(SCROLLBACK_LIMIT + 5000, 5);
    ScrollbackRing ring;
    for (std::size_t at = 0; at < all.size(); at += 4096) ring.append(std::string_view(all).substr(at, 4096));
    auto [first, second] = ring.stretches();
    EXPECT_FALSE(second.empty());
    EXPECT_EQ(std::string(first) + std::string(second), all.substr(5000));
    EXPECT_EQ(ring.copy(), all.substr(5000));

    ScrollbackRing fresh;
    EXPECT_TRUE(fresh.empty());
    EXPECT_EQ(fresh.copy(), "");
    fresh.append("");
    EXPECT_TRUE(fresh.empty());
}

}  // namespace
}  // namespace zeph::mux
