// Which names kill_session lets through to the daemon.
#include "pty/session_commands.h"

#include <gtest/gtest.h>

namespace zeph::pty {
namespace {

TEST(KillSessionName, LettersAndDigitsOfAnyScriptDashAndUnderscore) {
    struct Case {
        const char* name;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"work-1_b", true},
        {"caf\xc3\xa9", true},               // é
        {"\xe6\x97\xa5\xe6\x9c\xac", true},  // CJK letters
        {"\xd9\xa3", true},                  // Arabic-Indic digit three (Nd)
        {"\xe2\x85\xab", true},              // Roman numeral twelve (Nl)
        {"\xc2\xbd", true},                  // one half (No)
        {"\xe0\xa4\x95\xe0\xa4\xbf", true},  // Devanagari ka with a vowel sign (Alphabetic, not a letter)
        {"a b", false},
        {"a.b", false},
        {"a/b", false},
        {"a\x01", false},
        {"a!", false},
        {"\xe2\x80\x94", false},      // em dash
        {"\xf0\x9f\x98\x80", false},  // emoji
        {"\xc3", false},              // cut-off character
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_kill_name(c.name), c.valid) << c.name;
}

}  // namespace
}  // namespace zeph::pty
