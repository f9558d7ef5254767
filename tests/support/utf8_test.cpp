#include "support/utf8.h"

#include <gtest/gtest.h>

namespace zeph {
namespace {

const std::string fffd = "\xEF\xBF\xBD";

TEST(Utf8, ValidityFollowsTheWellFormedTable) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("plain ascii"));
    EXPECT_TRUE(is_valid_utf8("\xC3\xA9\xE2\x80\x99\xF0\x9F\x98\x80"));  // é ’ 😀
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));                          // overlong
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));                      // surrogate
    EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));                  // above U+10FFFF
    EXPECT_FALSE(is_valid_utf8("\xE2\x80"));                          // cut short
    EXPECT_FALSE(is_valid_utf8("\x80"));
}

TEST(Utf8, LossyReplacesEachMaximalSubpart) {
    struct Row {
        std::string in, out;
    } rows[] = {
        {"", ""},
        {"a\xC3\xA9z", "a\xC3\xA9z"},
        // The Unicode standard's own example of maximal subparts.
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + fffd + fffd + fffd + "b" + fffd + "c" + fffd + fffd + "d"},
        {"\xC0\xAF", fffd + fffd},
        {"\xED\xA0\x80", fffd + fffd + fffd},
        {"x\xE2\x80", "x" + fffd},
    };
    for (const auto& row : rows) EXPECT_EQ(utf8_lossy(row.in), row.out) << row.in;
}

TEST(Utf8, TrimDropsUnicodeSpaceOnly) {
    EXPECT_EQ(trim_unicode_space(" \t\r\n x y \n"), "x y");
    EXPECT_EQ(trim_unicode_space("\xE3\x80\x80x\xC2\xA0"), "x");  // ideographic and no-break space
    EXPECT_EQ(trim_unicode_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is no white space
    EXPECT_EQ(trim_unicode_space("   "), "");
    EXPECT_EQ(trim_unicode_space("\x80 "), "\x80");
    EXPECT_EQ(trim_unicode_space(" \xA0"), "\xA0");  // a stray continuation byte is no space
}

}  // namespace
}  // namespace zeph
