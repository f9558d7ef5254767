#include "support/utf8.h"

#include <vector>

#include <gtest/gtest.h>

namespace zeph {
namespace {

const std::string fffd = "\xEF\xBF\xBD";

TEST(Utf8, ValidityFollowsTheWellFormedTable) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("plain ascii"));
    EXPECT_TRUE(is_valid_utf8("\xC3\xA9\xE2\x80\x99\xF0\x9F\x98\x80"));  // é ’ 😀
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));                             // overlong
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));                         // surrogate
    EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));                     // above U+10FFFF
    EXPECT_FALSE(is_valid_utf8("\xE2\x80"));                             // cut short
    EXPECT_FALSE(is_valid_utf8("\x80"));
    // ASCII runs are taken a word at a time: a fault just after one, or within its last word.
    EXPECT_TRUE(is_valid_utf8("abcdefghijklmnop\xC3\xA9"));
    EXPECT_FALSE(is_valid_utf8("abcdefghijklmnop\x80"));
    EXPECT_FALSE(is_valid_utf8("abcdefghijklmn\xC3"));
}

TEST(Utf8, LossyReplacesEachMaximalSubpart) {
    struct Row {
        std::string in, out;
    } rows[] = {
        {"", ""},
        {"a\xC3\xA9z", "a\xC3\xA9z"},
        // The Unicode standard's own example of maximal subparts.
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + fffd + fffd + fffd + "b" + fffd + "c" + fffd + fffd + "d"},
        {"\xC0\xAF", fffd + fffd},
        {"\xED\xA0\x80", fffd + fffd + fffd},
        {"x\xE2\x80", "x" + fffd},
        {"abcdefgh\x80ijklmnopq\xC3\xA9rstuvwx\xFFyz", "abcdefgh" + fffd + "ijklmnopq\xC3\xA9rstuvwx" + fffd + "yz"},
    };
    for (const auto& row : rows) EXPECT_EQ(utf8_lossy(row.in), row.out) << row.in;
}

TEST(Utf8, TrimDropsUnicodeSpaceOnly) {
    EXPECT_EQ(trim_unicode_space(" \t\r\n x y \n"), "x y");
    EXPECT_EQ(trim_unicode_space("\xE3\x80\x80x\xC2\xA0"), "x");      // ideographic and no-break space
    EXPECT_EQ(trim_unicode_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is no white space
    EXPECT_EQ(trim_unicode_space("   "), "");
    EXPECT_EQ(trim_unicode_space("\x80 "), "\x80");
    EXPECT_EQ(trim_unicode_space(" \xA0"), "\xA0");  // a stray continuation byte is no space
}

// Decodes the pieces one after another, as a terminal's reader loop does.
std::vector<std::string> decode_pieces(const std::vector<std::string>& pieces) {
    Utf8StreamDecoder decoder;
    std::vector<std::string> texts;
    for (const auto& p : pieces) texts.push_back(decoder.decode(p));
    return texts;
}

TEST(Utf8StreamDecoder, CarriesOnlyACharacterCutAtTheEnd) {
    struct Case {
        std::vector<std::string> pieces;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {{"ab\xE2\x82",
          "\xAC"
          "cd"},
         {"ab",
          "\xE2\x82\xAC"
          "cd"}},                                                // euro sign split 2 + 1
        {{"\xE2", "\x82", "\xAC"}, {"", "", "\xE2\x82\xAC"}},    // a piece of only a cut character
        {{"\xF0\x9F", "\x98\x80!"}, {"", "\xF0\x9F\x98\x80!"}},  // four bytes split 2 + 2
        {{"a\xFF"
          "b"},
         {"a" + fffd + "b"}},                         // a bad byte in the middle
        {{"a\xFF", "after"}, {"a" + fffd, "after"}},  // ... at the end: later text still comes
        {{"\xE2\x82", "x"}, {"", fffd + "x"}},        // a cut character that never finishes
        {{"\xE2\x28\xA1"}, {fffd + "(" + fffd}},      // a broken start, then ASCII
        {{"\xF0\x9F\x98"}, {""}},                     // held back, waiting
    };
    for (const auto& c : cases) EXPECT_EQ(decode_pieces(c.pieces), c.texts);
}

TEST(Utf8StreamDecoder, AnySplitGivesTheSameTextAsLossy) {
    const std::string data = "x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xFFy\xE2\x82z";
    for (std::size_t cut = 0; cut <= data.size(); ++cut) {
        Utf8StreamDecoder split;
        std::string text = split.decode(data.substr(0, cut));
        text += split.decode(data.substr(cut));
        EXPECT_EQ(text, utf8_lossy(data)) << "cut at " << cut;
        EXPECT_EQ(split.carry(), "");
    }
}

TEST(Utf8, CharLengthIsZeroForWhatIsNotOneWholeCharacter) {
    EXPECT_EQ(utf8_char_length("a"), 1u);
    EXPECT_EQ(utf8_char_length("\xE2\x82\xACrest"), 3u);
    EXPECT_EQ(utf8_char_length("\xE2\x82"), 0u);
    EXPECT_EQ(utf8_char_length("\xFF"), 0u);
    EXPECT_EQ(utf8_char_length(""), 0u);
}

}  // namespace
}  // namespace zeph
