#include "mux/daemon/scrollback/replay.h"

#include <gtest/gtest.h>

namespace zeph::store {
namespace {

// E and B stand for ESC and BEL, so that the rows read like the sequences they hold.
std::string bytes(std::string_view pattern) {
    std::string out;
    for (char c : pattern) out.push_back(c == 'E' ? '\x1b' : c == 'B' ? '\x07' : c);
    return out;
}

TEST(SanitizeReplay, RemovesReportsAndKeepsEverythingElse) {
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"", ""},
        {"plain text, no escapes\r\n", "plain text, no escapes\r\n"},
        // Colour reports.
        {"one E]11;rgb:0000/0000/0000B two", "one  two"},
        {"one E]11;rgb:0000/0000/0000E\\ two", "one  two"},
        {"E]11;rgb:1/2/3E\\B", "B"},
        {"E];rgb:1/2/3Bx", "x"},
        {"E]11;rgb:ffff/ffff/ffff", ""},
        {"keep E]11;rgb:ffff/ffff", "keep "},
        {"E]11;rg", "E]11;rg"},
        {"E]11;", "E]11;"},
        {"E]11", "E]11"},
        {"E]", "E]"},
        {"E]11;rgb:1/2Ex/3Bafter", "after"},
        {"E]0;titleB", "E]0;titleB"},
        {"E]4;1;rgb:1/2/3B", "E]4;1;rgb:1/2/3B"},
        {"E]x;rgb:1B", "E]x;rgb:1B"},
        // Cursor-position and device-attribute reports.
        {"aE[12;40Rb", "ab"},
        {"aE[?1;2cb", "ab"},
        {"E[cE[?c", ""},
        {"E[2JE[6nE[>0;276;0c", "E[2J"},
        {"E[1;5", "E[1;5"},
        {"E[", "E["},
        {"E[?", "E[?"},
        {"E", "E"},
        {"xE", "xE"},
        // Sequences side by side.
        {"E[1;1RE[2;2R", ""},
        {"E]11;rgb:1/1/1BE]10;rgb:2/2/2E\\E[0m", "E[0m"},
        {"E[0;0RE[31mred", "E[31mred"},
        // A sequence cut short right before a removed one goes with it.
        {"EE[5;5R", ""},
        {"E[1;5E[6;1Rc", "c"},
        {"EEx", "EEx"},
    };
    for (const auto& row : rows) EXPECT_EQ(sanitize_replay(bytes(row.in)), bytes(row.out)) << row.in;
}

// Every sequence that makes a terminal answer, as a program sends it. `kept` is how much of it,
// cut off at the end of the replay, is still kept there: an unfinished control sequence is, an
// unfinished query text is dropped to the end like an unterminated colour report.
TEST(SanitizeReplay, RemovesQueriesAndTheirSplitReads) {
    struct Row {
        const char* what;
        const char* query;
        std::size_t kept;  // cuts of this length or longer are dropped; 0: every cut is kept
    } rows[] = {
        {"primary device attributes", "E[0c", 0},
        {"secondary device attributes", "E[>c", 0},
        {"secondary device attributes, zero", "E[>0c", 0},
        {"tertiary device attributes", "E[=c", 0},
        {"status report", "E[5n", 0},
        {"cursor position report", "E[6n", 0},
        {"extended cursor position report", "E[?6n", 0},
        {"private status report", "E[?996n", 0},
        {"private mode report", "E[?2004$p", 0},
        {"mode report", "E[4$p", 0},
        {"presentation state report", "E[1$w", 0},
        {"tab stop report", "E[2$u", 0},
        {"terminal version", "E[>q", 0},
        {"terminal version, zero", "E[>0q", 0},
        {"keyboard protocol flags", "E[?u", 0},
        {"key modifier options", "E[?4m", 0},
        {"terminal parameters", "E[x", 0},
        {"window state", "E[11t", 0},
        {"window size in pixels", "E[14t", 0},
        {"text area size", "E[18t", 0},
        {"screen size", "E[19t", 0},
        {"window title", "E[21t", 0},
        {"foreground colour", "E]10;?B", 6},
        {"background colour, ESC backslash", "E]11;?E\\", 6},
        {"cursor colour", "E]12;?B", 6},
        {"palette colour", "E]4;1;?B", 7},
        {"two palette colours", "E]4;1;?;2;?B", 7},
        {"special colour", "E]5;0;?B", 7},
        {"highlight colour", "E]17;?B", 6},
        {"clipboard", "E]52;c;?B", 8},
        {"setting query", "EP$qmE\\", 4},
        {"capability query", "EP+q544eE\\", 4},
    };
    for (const auto& row : rows) {
        const std::string query = bytes(row.query);
        EXPECT_EQ(sanitize_replay("one " + query + "two"), "one two") << row.what;
        EXPECT_EQ(sanitize_replay(query + query), "") << row.what;
        EXPECT_EQ(sanitize_replay(query + bytes("E[0mE]0;titleB")), bytes("E[0mE]0;titleB")) << row.what;
        for (std::size_t cut = 1; cut < query.size(); ++cut) {
            const std::string head = query.substr(0, cut);
            const bool dropped = row.kept != 0 && cut >= row.kept;
            EXPECT_EQ(sanitize_replay("x" + head), dropped ? "x" : "x" + head) << row.what << ", cut at " << cut;
            // What follows the cut in the replay is plain text to a fresh terminal.
            const std::string tail = query.substr(cut);
            if (tail[0] != '\x1b') {
                EXPECT_EQ(sanitize_replay(tail + "y"), tail + "y") << row.what << ", from " << cut;
            }
        }
    }
}

TEST(SanitizeReplay, KeepsLookAlikesThatAskNothing) {
    struct Row {
        const char* in;
    } rows[] = {
        {"E[2J"},       {"E[8;24;80t"}, {"E[22;0t"},        {"E[>1u"},
        {"E[<u"},       {"E[>4;1m"},    {"E[?1049h"},       {"E[?25l"},
        {"E[2x"},       {"E[>5n"},      {"E[?1$q"},         {"E]0;?B"},
        {"E]2;what?B"}, {"E]11;rgbB"},  {"E]4;1;#ff0000B"}, {"E]52;c;aGVsbG8=B"},
        {"E]104;1B"},   {"EP1$rmE\\"},  {"EPqE\\"},         {"EP$qE[0mE\\"},
    };
    for (const auto& row : rows) EXPECT_EQ(sanitize_replay(bytes(row.in)), bytes(row.in)) << row.in;
}

// The pieces around a removal never make up a query: a terminal drops a sequence that another
// one cuts short, so that is dropped too.
TEST(SanitizeReplay, NoQueryIsMadeOfThePiecesAroundARemoval) {
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"E[E[6nc", "c"},          {"E[E[E[6ncc", "cc"},     {"E[1;5E[6n5c", "5c"},
        {"EE[6n[c", "[c"},         {"E]11;E[6n?B", "?B"},    {"E]4;1;E[5n?B", "?B"},
        {"EP$E[6nqmE\\", "qmE\\"}, {"E[31mE[6nc", "E[31mc"}, {"E]0;titleBE[6n[c", "E]0;titleB[c"},
    };
    for (const auto& row : rows) {
        const std::string out = sanitize_replay(bytes(row.in));
        EXPECT_EQ(out, bytes(row.out)) << row.in;
        EXPECT_EQ(sanitize_replay(out), out) << row.in;
    }
}

TEST(SanitizeReplay, LargeReplayKeepsItsPlainBytes) {
    std::string big;
    for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + "\x1b[6;1R\r\n";
    std::string expected;
    for (int i = 0; i < 20000; ++i) expected += "line " + std::to_string(i) + "\r\n";
    EXPECT_EQ(sanitize_replay(big), expected);
}

TEST(HiddenToolSession, OnlyTheDesktopsOwnUnplacedToolTabs) {
    ScrollbackMeta hidden{.name = "work-claude", .tool_id = "claude", .origin = "desktop"};
    EXPECT_TRUE(is_hidden_tool_session(hidden));

    struct Row {
        const char* what;
        ScrollbackMeta meta;
        bool hidden;
    } rows[] = {
        {"name is the suffix alone", {.name = "-codex", .tool_id = "codex", .origin = "desktop"}, true},
        {"title and platform play no part",
         {.name = "a-gemini", .title = "T", .tool_id = "gemini", .origin = "desktop", .platform = "linux"},
         true},
        {"has a working folder", {.name = "work-claude", .cwd = "/x", .tool_id = "claude", .origin = "desktop"}, false},
        {"another origin", {.name = "work-claude", .tool_id = "claude", .origin = "mobile"}, false},
        {"tool in other case", {.name = "work-Claude", .tool_id = "Claude", .origin = "desktop"}, false},
        {"unknown tool", {.name = "work-vim", .tool_id = "vim", .origin = "desktop"}, false},
        {"name ends with another tool", {.name = "work-codex", .tool_id = "claude", .origin = "desktop"}, false},
        {"no dash before the tool", {.name = "workclaude", .tool_id = "claude", .origin = "desktop"}, false},
        {"name is the tool alone", {.name = "claude", .tool_id = "claude", .origin = "desktop"}, false},
        {"no tool id", {.name = "work-claude", .origin = "desktop"}, false},
        {"no origin", {.name = "work-claude", .tool_id = "claude"}, false},
    };
    for (const auto& row : rows) EXPECT_EQ(is_hidden_tool_session(row.meta), row.hidden) << row.what;
}

}  // namespace
}  // namespace zeph::store
