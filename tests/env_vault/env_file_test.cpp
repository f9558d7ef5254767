// The .env.local reader and writer on text alone: what each line is, and the bytes a change
// writes back.
#include <functional>

#include <gtest/gtest.h>

#include "env_vault/env_file.h"

namespace zeph::env_vault {
namespace {

using Kind = EnvLine::Kind;

TEST(EnvLine, ClassifiesEachLine) {
    struct Case {
        const char* line;
        Kind kind;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"", Kind::Blank, "", ""},
        {" \t", Kind::Blank, "", ""},
        {"KEY=value", Kind::Active, "KEY", "value"},
        {"  KEY  =  spaced value  ", Kind::Active, "KEY", "spaced value"},
        {"EMPTY=", Kind::Active, "EMPTY", ""},
        {"Q=\"a \\\"quoted\\\" #v\"", Kind::Active, "Q", "a \"quoted\" #v"},
        {"BS=\"back\\\\slash\\n\"", Kind::Active, "BS", "back\\\\slash\\n"},
        {"S='single \"x\"'", Kind::Active, "S", "single \"x\""},
        {"ONE=\"", Kind::Active, "ONE", "\""},
        {"URL=a=b#c 'd'", Kind::Active, "URL", "a=b#c 'd'"},
        {"9LIVES=x", Kind::Active, "9LIVES", "x"},
        {"clé_ΟΔΟΣ=ü", Kind::Active, "clé_ΟΔΟΣ", "ü"},
        {"#OFF=1", Kind::Disabled, "OFF", "1"},
        {"  #   OFF = two words ", Kind::Disabled, "OFF", "two words"},
        {"## OFF=1", Kind::Other, "", ""},
        {"# a comment", Kind::Other, "", ""},
        {"# bad key=1", Kind::Other, "", ""},
        {"export KEY=value", Kind::Other, "", ""},
        {"MY-KEY=1", Kind::Other, "", ""},
        {"=value", Kind::Other, "", ""},
        {"no equals here", Kind::Other, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const EnvLine line = next_env_line(c.line);
        EXPECT_EQ(line.kind, c.kind);
        EXPECT_EQ(line.key, c.key);
        EXPECT_EQ(line.value, c.value);
        EXPECT_EQ(line.raw, line.is_entry() ? "" : c.line);
    }
}

TEST(EnvLine, WritesEntriesFromKeyAndValue) {
    struct Case {
        Kind kind;
        const char* value;
        const char* written;
    };
    const Case cases[] = {
        {Kind::Active, "plain", "K=plain"},
        {Kind::Active, "", "K="},
        {Kind::Active, "two words", "K=\"two words\""},
        {Kind::Active, "say \"hi\"", "K=\"say \\\"hi\\\"\""},
        {Kind::Active, "a#b", "K=\"a#b\""},
        {Kind::Active, "tab\there", "K=tab\there"},
        {Kind::Active, "it's", "K=it's"},
        // Outer white space and outer single quotes would come off on the way back in.
        {Kind::Active, "tab\t", "K=\"tab\t\""},
        {Kind::Active, "'kept'", "K=\"'kept'\""},
        {Kind::Disabled, "two words", "# K=\"two words\""},
    };
    for (const auto& c : cases) {
        EnvLine line{c.kind, "K", c.value, ""};
        EXPECT_EQ(format_env_line(line), c.written) << c.value;
        // Written and read again: the same entry.
        const EnvLine back = next_env_line(format_env_line(line));
        EXPECT_EQ(back.kind, c.kind);
        EXPECT_EQ(back.value, c.value);
    }
}

std::string list(std::string_view text) {
    std::string out;
    for (const auto& k : list_env_keys(parse_env_text(text)))
        out += k.key + (k.active ? "+" : "-") + (k.has_value ? "v " : "_ ");
    return out;
}

TEST(EnvFile, ListsEveryEntryInFileOrder) {
    EXPECT_EQ(list(""), "");
    EXPECT_EQ(list("A=1\r\n# B=\r\nA=2\n# note\nC=3"), "A+v B-_ A+v C+v ");
}

// A file text, one change, the exact bytes written.
TEST(EnvFile, AChangeWritesTheFileBack) {
    struct Case {
        const char* name;
        const char* before;
        std::function<void(std::vector<EnvLine>&)> change;
        const char* after;
    };
    auto set = [](const char* k, const char* v) { return [=](std::vector<EnvLine>& l) { set_env_entry(l, k, v); }; };
    auto del = [](const char* k) { return [=](std::vector<EnvLine>& l) { delete_env_entries(l, k); }; };
    auto toggle = [](const char* k, bool on) { return [=](std::vector<EnvLine>& l) { toggle_env_entry(l, k, on); }; };
    const Case cases[] = {
        {"CRLF lines become LF", "A=1\r\nB=2\r\n", set("B", "3"), "A=1\nB=3\n"},
        {"a missing final LF is added", "A=1\nB=2", del("X"), "A=1\nB=2\n"},
        {"a final empty line stays", "A=1\n\n", del("X"), "A=1\n\n"},
        {"blanks around key, = and value go", "  A  =  1  \n", set("B", "2"), "A=1\nB=2\n"},
        {"quotes come off and go back on when needed", "A=\"x\"\nB='y z'\n", del("X"), "A=x\nB=\"y z\"\n"},
        {"comments and odd lines stay byte for byte", "# note\r\n  # x y\t\nexport K=v\nbad line\r\n", set("K", "1"),
         "# note\n  # x y\t\nexport K=v\nbad line\nK=1\n"},
        {"a lone CR stays in its line", "# a\rb\n", del("X"), "# a\rb\n"},
        {"a \"#\" line that is an entry gets exactly \"# \"", "#A=1\n   #  B = 2\n", del("X"), "# A=1\n# B=2\n"},
        {"set takes the first and switches it on", "# A=1\nA=2\n", set("A", "9"), "A=9\nA=2\n"},
        {"set appends a new key at the end", "A=1\n# c\n", set("NEW", "a b"), "A=1\n# c\nNEW=\"a b\"\n"},
        {"delete takes every line of the key", "A=1\nB=2\n# A=3\nA=4\n", del("A"), "B=2\n"},
        {"an empty file deleted from is one LF", "", del("A"), "\n"},
        {"toggle off takes the first active one", "# A=1\nA=2\nA=3\n", toggle("A", false), "# A=1\n# A=2\nA=3\n"},
        {"toggle on takes the first disabled one", "A=1\n# A=2\n# A=3\n", toggle("A", true), "A=1\nA=2\n# A=3\n"},
        {"toggle of nothing still rewrites", "A = 1", toggle("A", true), "A=1\n"},
        {"keys match exactly", "a=1\nA=2\n", del("a"), "A=2\n"},
    };
    for (const auto& c : cases) {
        auto lines = parse_env_text(c.before);
        c.change(lines);
        EXPECT_EQ(format_env_text(lines), c.after) << c.name;
    }
}

TEST(EnvFile, AValueWithQuotesSurvivesRepeatedRewrites) {
    const std::string value = R"(say "hi" \"there\" #1)";
    std::vector<EnvLine> lines;
    set_env_entry(lines, "Q", value);
    std::string text = format_env_text(lines);
    for (int i = 0; i < 5; ++i) {
        auto again = parse_env_text(text);
        ASSERT_NE(find_env_entry(again, "Q"), nullptr);
        EXPECT_EQ(find_env_entry(again, "Q")->value, value);
        text = format_env_text(again);
    }
}

TEST(EnvKey, FollowsTheReadersRule) {
    for (const char* good : {"A", "_", "a_1", "9", "clé", "ΟΔΟΣ", "x\xd9\xa3"}) EXPECT_TRUE(is_env_key(good)) << good;
    for (const char* bad : {"", "my-key", "A B", "A=B", "A\n", "#A", "\xff"}) EXPECT_FALSE(is_env_key(bad)) << bad;
}

}  // namespace
}  // namespace zeph::env_vault
