#include "support/unicode.h"

#include <gtest/gtest.h>

namespace zeph {
namespace {

TEST(Unicode, FullLowerCaseMapping) {
    const std::pair<std::string, std::string> cases[] = {
        {"My App", "my app"},
        {"ΟΔΟΣ", "οδος"},            // final sigma at the end of a word
        {"ΣΑΣ ΟΔΟΣ.", "σας οδος."},  // and before punctuation, but not inside a word
        {"İ", "i\xCC\x87"},          // one character becomes two
        {"ÜNÏCODE", "ünïcode"},
        {"", ""},
        {"a\xFF"
         "B",
         "a\xEF\xBF\xBD"
         "b"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(to_lower_full(in), out) << in;
}

TEST(Unicode, LettersAndNumbers) {
    for (char32_t c : {U'a', U'Z', U'0', U'ü', U'ß', U'漢', U'Ⅻ', U'½', U'٣', U'ª'}) EXPECT_TRUE(is_alphanumeric(c)) << int(c);
    for (char32_t c : {U' ', U'-', U'.', U'_', U'/', U'!', U'€', U'\uFFFD', U'\U0001F600', U'\u00A0'})
        EXPECT_FALSE(is_alphanumeric(c)) << int(c);
}

TEST(Unicode, CodePointsRoundTripAndBadBytesBecomeReplacements) {
    std::string out;
    for_each_code_point("a€\xC3(\U0001F600", [&](char32_t c) { append_utf8(out, c); });
    EXPECT_EQ(out, "a€\xEF\xBF\xBD(\U0001F600");
}

}  // namespace
}  // namespace zeph
