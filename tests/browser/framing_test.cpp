// The DevTools pipe's NUL framing, fed the same bytes cut at every point.
#include "browser/framing.h"

#include <gtest/gtest.h>

namespace zeph::browser {
namespace {

using namespace std::string_literals;

std::vector<std::string> feed_in_pieces(const std::string& bytes, std::size_t piece) {
    NulFrameReader reader;
    std::vector<std::string> out;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        auto got = reader.feed(std::string_view(bytes).substr(at, piece));
        EXPECT_TRUE(got);
        if (got) out.insert(out.end(), got->begin(), got->end());
    }
    return out;
}

TEST(NulFraming, MessagesComeWholeHoweverTheReadsCutThem) {
    const std::pair<std::string, std::vector<std::string>> rows[] = {
        {"", {}},
        {R"({"id":1})"s + '\0', {R"({"id":1})"}},
        {"a"s + '\0' + "bc" + '\0' + '\0' + "tail", {"a", "bc", ""}},
        {"\0\0"s, {"", ""}},
        {"no end yet", {}},
    };
    for (const auto& [bytes, expected] : rows)
        for (std::size_t piece = 1; piece <= bytes.size() + 1; ++piece)
            EXPECT_EQ(feed_in_pieces(bytes, piece), expected) << "pieces of " << piece;
    NulFrameReader reader;
    ASSERT_TRUE(reader.feed("par"));
    EXPECT_EQ(reader.pending(), 3u);
    EXPECT_EQ(frame("x"), "x"s + '\0');
}

TEST(NulFraming, AnOverLongMessageBreaksTheReader) {
    // A bound of 64 KiB: the program's 512 MiB would be half a gigabyte of test data.
    constexpr std::size_t bound = 64u << 10;
    NulFrameReader reader(bound);
    const std::string chunk(1u << 10, 'x');
    bool failed = false;
    for (std::size_t sent = 0; sent <= bound && !failed; sent += chunk.size()) failed = !reader.feed(chunk);
    EXPECT_TRUE(failed);
    EXPECT_FALSE(reader.feed("\0"s)) << "nothing more is taken";
}

}  // namespace
}  // namespace zeph::browser
