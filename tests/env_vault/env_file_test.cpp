// The .env.local reader and writer on text alone: what each line is, and the bytes a change
// writes back.
#include <functional>

#include <gtest/gtest.h>

#include "env_vault/env_file.h"
#include "support/expected.h"

namespace zeph::env_vault {
namespace {

using Kind = EnvLine::Kind;

// One line of text: what it is, and the value a dotenv reader gives it.
TEST(EnvLine, ClassifiesEachLine) {
    struct Case {
        const char* line;
        Kind kind;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {" \t", Kind::Blank, "", ""},
        {"KEY=value", Kind::Active, "KEY", "value"},
        {"  KEY  =  spaced value  ", Kind::Active, "KEY", "spaced value"},
        {"EMPTY=", Kind::Active, "EMPTY", ""},
        {"HASHC=value # comment", Kind::Active, "HASHC", "value"},
        {"CUT=a#b", Kind::Active, "CUT", "a"},
        {"INLINE=\"value\" # comment", Kind::Active, "INLINE", "value"},
        {"DQ=\"x # y\"", Kind::Active, "DQ", "x # y"},
        {"JSON={\"a\":1}", Kind::Active, "JSON", "{\"a\":1}"},
        {"QQ=q\"uote", Kind::Active, "QQ", "q\"uote"},
        // Inside double quotes "\n" is a line feed; a backslash escapes nothing else, and the
        // next quote closes.
        {"NL=\"a\\nb\"", Kind::Active, "NL", "a\nb"},
        {"BS=\"back\\\\slash\\t\"", Kind::Active, "BS", "back\\\\slash\\t"},
        {"ESC=\"a \\\"b\\\" c\"", Kind::Active, "ESC", "a \\"},
        {"S='single \"x\" # y'", Kind::Active, "S", "single \"x\" # y"},
        {"SN='a\\nb'", Kind::Active, "SN", "a\\nb"},
        {"BT=`back tick`", Kind::Active, "BT", "back tick"},
        {"AFTER=\"x\"junk", Kind::Active, "AFTER", "x"},
        {"OPEN=\"never closed # x", Kind::Active, "OPEN", "\"never closed # x"},
        {"9LIVES=x", Kind::Active, "9LIVES", "x"},
        {"clé_ΟΔΟΣ=ü", Kind::Active, "clé_ΟΔΟΣ", "ü"},
        {"#OFF=1", Kind::Disabled, "OFF", "1"},
        {"  #   OFF = two words ", Kind::Disabled, "OFF", "two words"},
        {"# OFF=\"x\" # why", Kind::Disabled, "OFF", "x"},
        {"# PEM=\"opens a quote", Kind::Other, "", ""},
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
        const auto lines = parse_env_text(c.line);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].kind, c.kind);
        EXPECT_EQ(lines[0].key, c.key);
        EXPECT_EQ(lines[0].value, c.value);
        EXPECT_EQ(lines[0].raw, c.line);
    }
}

// A quote that closes on a later line takes the lines between into the value, as readers do;
// so do the lines of a foreign assignment, which are then not read as entries of their own.
TEST(EnvLine, AQuotedValueOverSeveralLinesIsOneEntry) {
    const auto lines = parse_env_text(
        "PEM=\"-----BEGIN KEY-----\r\nabc=\r\n-----END KEY-----\" # key\r\nSQ='a\nb'\nexport X=\"1\nY=2\"\nZ=3\n");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].value, "-----BEGIN KEY-----\nabc=\n-----END KEY-----");
    EXPECT_EQ(lines[0].raw, "PEM=\"-----BEGIN KEY-----\nabc=\n-----END KEY-----\" # key");
    EXPECT_EQ(lines[1].value, "a\nb");
    EXPECT_EQ(lines[2].kind, Kind::Other);
    EXPECT_EQ(lines[2].raw, "export X=\"1\nY=2\"");
    EXPECT_EQ(lines[3].key, "Z");
}

// The changed or added entry: bare when that reads back the same, else in single quotes, else
// refused.
TEST(EnvLine, WritesAChangedEntrySoThatItReadsBackTheSame) {
    struct Case {
        const char* value;
        const char* written;  // nullptr: refused
    };
    const Case cases[] = {
        {"plain", "K=plain"},         {"", "K="},
        {"two words", "K=two words"}, {"say \"hi\"", "K=say \"hi\""},
        {"q\"uote", "K=q\"uote"},     {"{\"a\":1}", "K={\"a\":1}"},
        {"it's", "K=it's"},           {"a#b", "K='a#b'"},
        {"$HOME/x", "K='$HOME/x'"},   {" spaced ", "K=' spaced '"},
        {"tab\t", "K='tab\t'"},       {"\"quoted\"", "K='\"quoted\"'"},
        {"`tick", "K='`tick'"},       {"it's #1", nullptr},
        {"'kept'", nullptr},          {"two\nlines", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto line = format_env_entry("K", c.value);
        if (!c.written) {
            EXPECT_FALSE(line);
            continue;
        }
        ASSERT_TRUE(line) << line.error().message;
        EXPECT_EQ(*line, c.written);
        const auto back = parse_env_text(*line);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0].value, c.value);
    }
}

std::string list(std::string_view text) {
    std::string out;
    for (const auto& k : list_env_keys(parse_env_text(text))) out += k.key + (k.active ? "+" : "-") + (k.has_value ? "v " : "_ ");
    return out;
}

TEST(EnvFile, ListsEveryEntryInFileOrder) {
    EXPECT_EQ(list(""), "");
    EXPECT_EQ(list("A=1\r\n# B=\r\nA=2\n# note\nC=3"), "A+v B-_ A+v C+v ");
}

// A file text, one change, the exact bytes written.
TEST(EnvFile, AChangeWritesOnlyTheLinesItChanges) {
    struct Case {
        const char* name;
        const char* before;
        std::function<Expected<void>(std::vector<EnvLine>&)> change;
        const char* after;
    };
    auto set = [](const char* k, const char* v) { return [=](std::vector<EnvLine>& l) { return set_env_entry(l, k, v); }; };
    auto del = [](const char* k) { return [=](std::vector<EnvLine>& l) { return delete_env_entries(l, k); }; };
    auto toggle = [](const char* k, bool on) { return [=](std::vector<EnvLine>& l) { return toggle_env_entry(l, k, on); }; };
    const Case cases[] = {
        {"CRLF lines become LF", "A=1\r\nB=2\r\n", set("B", "3"), "A=1\nB=3\n"},
        {"a missing final LF is added", "A=1\nB=2", del("X"), "A=1\nB=2\n"},
        {"a final empty line stays", "A=1\n\n", del("X"), "A=1\n\n"},
        {"untouched entries keep their blanks", "  A  =  1  \n", set("B", "2"), "  A  =  1  \nB=2\n"},
        {"untouched entries keep their quotes and comments", "A=\"x\" # c\nB='y z'\nC=v # d\n", set("D", "1"),
         "A=\"x\" # c\nB='y z'\nC=v # d\nD=1\n"},
        {"untouched values over several lines stay", "P=\"l1\r\nl2\"\nQ=1\n", set("Q", "2"), "P=\"l1\nl2\"\nQ=2\n"},
        {"comments and odd lines stay byte for byte", "# note\r\n  # x y\t\nexport K=v\nbad line\r\n", set("K", "1"),
         "# note\n  # x y\t\nexport K=v\nbad line\nK=1\n"},
        {"a lone CR stays in its line", "# a\rb\n", del("X"), "# a\rb\n"},
        {"\"#\" entries stay as written", "#A=1\n   #  B = 2\n", del("X"), "#A=1\n   #  B = 2\n"},
        {"set takes the first and switches it on", "# A=1\nA=2\n", set("A", "9"), "A=9\nA=2\n"},
        {"set rewrites the whole entry", "A = \"old\" # note\n", set("A", "new one"), "A=new one\n"},
        {"set quotes what needs it", "A=1\n# c\n", set("NEW", "a # b"), "A=1\n# c\nNEW='a # b'\n"},
        {"delete takes every line of the key", "A=1\nB=2\n# A=3\nA=\"4\n5\"\n", del("A"), "B=2\n"},
        {"an empty file deleted from is one LF", "", del("A"), "\n"},
        {"toggle off takes the first active one", "# A=1\nA=2\nA=3\n", toggle("A", false), "# A=1\n# A=2\nA=3\n"},
        {"toggle on takes the first disabled one", "A=1\n# A=2\n# A=3\n", toggle("A", true), "A=1\nA=2\n# A=3\n"},
        {"toggle keeps the line's own form", "A = \"x y\" # note\n", toggle("A", false), "# A = \"x y\" # note\n"},
        {"and gives it back", "#  A = \"x y\" # note\n", toggle("A", true), "A = \"x y\" # note\n"},
        {"a value of several lines goes off as one", "P=\"l1\nl2\"\n", toggle("P", false), "# P=\"l1\\nl2\"\n"},
        {"toggle of nothing still rewrites", "A = 1", toggle("A", true), "A = 1\n"},
        {"keys match exactly", "a=1\nA=2\n", del("a"), "A=2\n"},
    };
    for (const auto& c : cases) {
        auto lines = parse_env_text(c.before);
        auto done = c.change(lines);
        ASSERT_TRUE(done) << c.name << ": " << done.error().message;
        EXPECT_EQ(format_env_text(lines), c.after) << c.name;
    }
}

// A change is refused, and the lines stay, when it could not be written so that it and every
// other line read back as meant.
TEST(EnvFile, AChangeThatWouldReadBackOtherwiseIsRefused) {
    const std::string open = "A=\"never closed\nB=1\n";
    auto lines = parse_env_text(open);
    const auto before = lines;
    // A quote in the new line would close A's quote and take B into A.
    EXPECT_FALSE(set_env_entry(lines, "C", "\"x"));
    EXPECT_FALSE(set_env_entry(lines, "C", "it's #1"));
    EXPECT_FALSE(set_env_entry(lines, "C", "a\nb"));
    EXPECT_EQ(lines, before);
    ASSERT_TRUE(set_env_entry(lines, "C", "plain"));
    EXPECT_EQ(format_env_text(lines), open + "C=plain\n");

    // A comment line cannot hold a value of several lines that has a quote in it.
    auto quoted = parse_env_text("P='say \"hi\"\nx'\n");
    EXPECT_FALSE(toggle_env_entry(quoted, "P", false));
}

TEST(EnvFile, AValueSurvivesRepeatedRewrites) {
    const std::string value = R"(say "hi" \"there\" #1)";
    std::vector<EnvLine> lines;
    ASSERT_TRUE(set_env_entry(lines, "Q", value));
    std::string text = format_env_text(lines);
    for (int i = 0; i < 5; ++i) {
        auto again = parse_env_text(text);
        ASSERT_NE(find_env_entry(again, "Q"), nullptr);
        EXPECT_EQ(find_env_entry(again, "Q")->value, value);
        ASSERT_TRUE(set_env_entry(again, "N" + std::to_string(i), "x"));
        ASSERT_TRUE(toggle_env_entry(again, "Q", i % 2 == 1));
        text = format_env_text(again);
    }
}

TEST(EnvKey, FollowsTheReadersRule) {
    for (const char* good : {"A", "_", "a_1", "9", "clé", "ΟΔΟΣ", "x\xd9\xa3"}) EXPECT_TRUE(is_env_key(good)) << good;
    for (const char* bad : {"", "my-key", "A B", "A=B", "A\n", "#A", "\xff"}) EXPECT_FALSE(is_env_key(bad)) << bad;
}

}  // namespace
}  // namespace zeph::env_vault
