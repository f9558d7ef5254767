#include "support/quote.h"

#include <gtest/gtest.h>

namespace zeph {
namespace {

TEST(DebugQuoted, EscapesWhatCannotBeShownPlainly) {
    EXPECT_EQ(debug_quoted("plain"), "\"plain\"");
    EXPECT_EQ(debug_quoted("a\"b\\c\n\t\r"), "\"a\\\"b\\\\c\\n\\t\\r\"");
    EXPECT_EQ(debug_quoted(std::string("x\0y\x1b\x7f", 5)), "\"x\\0y\\u{1b}\\u{7f}\"");
    EXPECT_EQ(debug_quoted("caf\xC3\xA9 \xFF"), "\"caf\xC3\xA9 \\xFF\"");
    EXPECT_EQ(optional_debug_quoted(std::nullopt), "None");
    EXPECT_EQ(optional_debug_quoted(std::string("a\"")), "Some(\"a\\\"\")");
}

TEST(DebugQuoted, ShowsUnpairedSurrogates) {
    std::u16string text = u"x\"";
    text.push_back(static_cast<char16_t>(0xD800));
    text += u"\U0001F600";
    EXPECT_EQ(debug_quoted(text), "\"x\\\"\\u{d800}\xF0\x9F\x98\x80\"");
}

}  // namespace
}  // namespace zeph
