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
        {"E[2JE[6nE[>0;276;0c", "E[2JE[6nE[>0;276;0c"},
        {"E[1;5", "E[1;5"},
        {"E[", "E["},
        {"E[?", "E[?"},
        {"E", "E"},
        {"xE", "xE"},
        // Sequences side by side.
        {"E[1;1RE[2;2R", ""},
        {"E]11;rgb:1/1/1BE]10;rgb:2/2/2E\\E[0m", "E[0m"},
        {"E[0;0RE[31mred", "E[31mred"},
        {"EE[5;5R", "E"},
        {"EEx", "EEx"},
    };
    for (const auto& row : rows) EXPECT_EQ(sanitize_replay(bytes(row.in)), bytes(row.out)) << row.in;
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
         {.name = "a-gemini", .title = "T", .tool_id = "gemini", .origin = "desktop", .platform = "linux"}, true},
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
