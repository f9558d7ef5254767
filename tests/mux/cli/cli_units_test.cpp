// The pure pieces of the command line: detach keys over every split of the input, option
// words, the screen modes a session leaves behind, the listing's layout and escaping, titles, the restart loop and the random names.
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mux/cli/args.h"
#include "mux/cli/attach_verbs.h"
#include "mux/cli/detach_keys.h"
#include "mux/cli/listing.h"
#include "mux/cli/screen_modes.h"

namespace zeph::mux::cli {
namespace {

struct KeysCase {
    const char* name;
    std::string typed;
    std::string forwarded;
    bool detach;
};

// Feeds `typed` cut into reads at every position set in `cuts` (a bit mask).
DetachKeys::Step feed_split(const std::string& typed, unsigned cuts) {
    DetachKeys keys;
    DetachKeys::Step all;
    std::size_t from = 0;
    for (std::size_t i = 1; i <= typed.size(); ++i) {
        if (i < typed.size() && !(cuts & (1u << (i - 1)))) continue;
        auto step = keys.feed(std::string_view(typed).substr(from, i - from));
        all.forward += step.forward;
        from = i;
        if (step.detach) {
            all.detach = true;
            break;
        }
    }
    return all;
}

TEST(DetachKeys, EverySplitOfTheInput) {
    const KeysCase cases[] = {
        {"plain keys pass", "ls -l\r", "ls -l\r", false},
        {"a, Escape, b",
         "a\x1b"
         "b",
         "a\x1b"
         "b",
         false},
        {"Escape twice", "\x1b\x1b", "", true},
        {"Ctrl+B then d",
         "\x02"
         "d",
         "", true},
        {"Ctrl+B then D",
         "\x02"
         "D",
         "", true},
        {"Ctrl+B twice is no detach", "\x02\x02", "\x02\x02", false},
        {"Ctrl+B then Escape starts nothing", "\x02\x1b\x1b", "\x02\x1b", false},
        {"an arrow key passes whole", "\x1b[A", "\x1b[A", false},
        {"keys after the detach are dropped", "xy\x1b\x1bz", "xy", true},
        {"Ctrl+C is a byte for the session", "\x03", "\x03", false},
    };
    for (const auto& c : cases) {
        const unsigned splits = 1u << (c.typed.size() - 1);
        for (unsigned cuts = 0; cuts < splits; ++cuts) {
            auto step = feed_split(c.typed, cuts);
            ASSERT_EQ(step.forward, c.forwarded) << c.name << " cuts " << cuts;
            ASSERT_EQ(step.detach, c.detach) << c.name << " cuts " << cuts;
        }
    }
}

TEST(DetachKeys, AHeldEscapeWaitsForTheNextRead) {
    DetachKeys keys;
    auto first = keys.feed("a\x1b");
    EXPECT_EQ(first.forward, "a");
    EXPECT_FALSE(first.detach);
    EXPECT_TRUE(keys.feed("\x1b").detach);
}

// The alternate screen the output leaves the terminal on, over every cut into two pieces.
TEST(ScreenModes, TheAlternateScreenOverEverySplit) {
    struct Row {
        const char* output;
        int alternate;
    } rows[] = {
        {"plain text", 0},
        {"\x1b[?1049h", 1049},
        {"\x1b[?1049hvim\x1b[?1049l", 0},
        {"\x1b[?47h", 47},
        {"\x1b[?1047h", 1047},
        {"\x1b[?1;1049;2004h", 1049},
        {"\x1b[?1049h\x1b[?25l\x1b[?2004h", 1049},
        {"\x1b[?1049h\x1b[?1049;1l", 0},
        {"\x1b[1049h", 0},
        {"\x1b[?10490h", 0},
        {"\x1b[?1049x", 0},
        {"\x1b\x1b[?1049h", 1049},
        {"\x1b]0;\x1b[?1049h\x07", 1049},
    };
    for (const auto& row : rows) {
        const std::string output = row.output;
        for (std::size_t cut = 0; cut <= output.size(); ++cut) {
            ScreenModes modes;
            modes.feed(output.substr(0, cut));
            modes.feed(output.substr(cut));
            EXPECT_EQ(modes.alternate_screen(), row.alternate) << fmt::format("{:?} cut at {}", output, cut);
        }
    }
}

TEST(ScreenModes, TheResetLeavesTheAlternateScreenTheWayItCame) {
    ScreenModes modes;
    EXPECT_EQ(modes.reset(), MODES_RESET);
    modes.feed("\x1b[?1047h");
    EXPECT_EQ(modes.reset(), "\x1b[?1047l" + std::string(MODES_RESET));
    modes.feed("\x1b[?1049h");
    EXPECT_EQ(modes.reset(), "\x1b[?1049l" + std::string(MODES_RESET));
    // The scroll region goes back without moving the cursor: saved around the reset.
    EXPECT_TRUE(std::string(MODES_RESET)
                    .ends_with("\x1b"
                               "7\x1b[r\x1b"
                               "8"));
}

TEST(Args, OptionValuesAndFlags) {
    using Words = std::vector<std::string>;
    struct Case {
        Words words;
        const char* option;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {{"zeph-mux", "new", "x", "--cwd", "d"}, "--cwd", "d"},
        {{"zeph-mux", "new", "x", "--cwd=d"}, "--cwd", "d"},
        {{"zeph-mux", "new", "x", "--cwd="}, "--cwd", ""},
        {{"zeph-mux", "new", "x", "--cwd"}, "--cwd", std::nullopt},
        {{"zeph-mux", "new", "x", "--cwd", "-d"}, "--cwd", "-d"},
        {{"zeph-mux", "new", "x", "--cwdx", "d"}, "--cwd", std::nullopt},
        {{"zeph-mux", "update", "s", "--title", "a", "--title", "b"}, "--title", "a"},
        {{"zeph-mux", "ls", "--format=JSON"}, "--format", "JSON"},
    };
    for (const auto& c : cases) EXPECT_EQ(arg_value(c.words, c.option), c.value) << c.words.back();

    const Words words{"zeph-mux", "new", "x", "--cwd", "-d", "--detach"};
    EXPECT_TRUE(has_flag(words, "-d"));
    EXPECT_FALSE(has_flag(words, "--detached"));
    // A relative folder is the caller's; "~", an empty text and absolute paths go as given.
    EXPECT_EQ(session_cwd(words), (std::filesystem::current_path() / "-d").string());
    for (const std::string kept : {"~/work", "~", "", "/srv/app"})
        EXPECT_EQ(session_cwd(Words{"zeph-mux", "new", "x", "--cwd=" + kept}), kept);
    EXPECT_EQ(missing_cwd_line(std::filesystem::current_path().string()), std::nullopt);
    EXPECT_EQ(missing_cwd_line(std::string("~/nothing")), std::nullopt);
    EXPECT_EQ(missing_cwd_line(std::string("/no/such/folder")),
              "zeph-mux: no folder '/no/such/folder'; the session starts in the home folder\n");
}

TEST(Args, ToolNamesAreExact) {
    EXPECT_NE(find_tool("claude"), nullptr);
    EXPECT_EQ(find_tool("gemini")->command, "gemini");
    EXPECT_EQ(find_tool("Claude"), nullptr);
    EXPECT_EQ(find_tool(""), nullptr);
}

ListEntry entry(std::string name, std::optional<std::string> cwd, std::int64_t updated, bool attached, bool live,
                std::optional<std::string> title = std::nullopt) {
    ListEntry e(std::move(name), std::move(cwd), 0, updated, attached, live);
    e.title = std::move(title);
    return e;
}

TEST(Listing, TableLayout) {
    const std::int64_t now = 1'000'000;
    // A title longer than the name column is not padded; an absent cwd is "-" padded to 3.
    EXPECT_EQ(sessions_table(std::vector{entry("a", std::nullopt, now - 59, false, true, "Build")}, now),
              "Build [a]  -    59s ago\n");
    EXPECT_EQ(sessions_table({}, now), "No sessions.\n");

    const std::vector rows{
        entry("work", "/home/u/work", now - 60, true, false),
        entry("x", "/w", now - 3600, false, false),
        entry("long-name", std::nullopt, now + 10, false, true, ""),
    };
    EXPECT_EQ(sessions_table(rows, now),
              "work [work]  /home/u/work  1m ago (attached)\n"
              "x [x]      /w            1h ago (offline)\n"
              " [long-name]  -             0s ago\n");
}

TEST(Listing, Ages) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0s ago"},    {59, "59s ago"},    {60, "1m ago"},    {3599, "59m ago"},
        {3600, "1h ago"}, {86399, "23h ago"}, {86400, "1d ago"}, {864000, "10d ago"},
    };
    for (auto [seconds, text] : cases) EXPECT_EQ(age_text(seconds), text);
    // Times from the far past or future never overflow.
    EXPECT_EQ(sessions_table(std::vector{entry("a", "/", INT64_MIN, false, true)}, 100).substr(12),
              fmt::format("{}d ago\n", INT64_MAX / 86400));
    EXPECT_EQ(sessions_table(std::vector{entry("a", "/", INT64_MAX, false, true)}, 100), "a [a]  /    0s ago\n");
}

TEST(Listing, TsvRows) {
    const std::vector rows{
        entry("a", "/w", 5, true, true),
        entry("b", std::nullopt, 6, false, true),
        entry("c", "/x", 7, false, false),
    };
    EXPECT_EQ(sessions_tsv(rows), "a\t/w\t5\tattached\nb\t\t6\tlive\nc\t/x\t7\toffline\n");
    EXPECT_EQ(sessions_tsv({}), "");
}

TEST(Listing, ControlCharactersAreEscaped) {
    EXPECT_EQ(escape_controls("plain é ✓"), "plain é ✓");
    EXPECT_EQ(escape_controls("\x1b]0;pwned\x07"), "\\x1B]0;pwned\\x07");
    EXPECT_EQ(escape_controls("tab\there\nDEL\x7f"), "tab\\x09here\\x0ADEL\\x7F");
    EXPECT_EQ(escape_controls("csi\xc2\x9b"
                              "2J nbsp\xc2\xa0"),
              "csi\\x9B2J nbsp\xc2\xa0");
    EXPECT_EQ(escape_controls("bad\xff"), "bad\\xFF");
    // Bidirectional controls would reorder what the user sees.
    EXPECT_EQ(escape_controls("txt.\u202Eexe"), "txt.\\u202Eexe");
    EXPECT_EQ(escape_controls("\u061C\u200E\u200F\u202A\u202B\u202C\u202D"), "\\u061C\\u200E\\u200F\\u202A\\u202B\\u202C\\u202D");
    EXPECT_EQ(escape_controls("\u2066a\u2067b\u2068c\u2069"), "\\u2066a\\u2067b\\u2068c\\u2069");
    EXPECT_EQ(escape_controls("\u2065\u2029\u206A\u200D"), "\u2065\u2029\u206A\u200D") << "only the listed ones";

    // Column widths come from the escaped text, so the columns still line up.
    const std::int64_t now = 100;
    const std::vector rows{entry("e\x1b[2J", "/a\tb", now, false, true), entry("plain", "/c", now, false, true)};
    EXPECT_EQ(sessions_table(rows, now),
              "e\\x1B[2J [e\\x1B[2J]  /a\\x09b  0s ago\n"
              "plain [plain]  /c       0s ago\n");
    EXPECT_EQ(sessions_tsv(rows), "e\\x1B[2J\t/a\\x09b\t100\tlive\nplain\t/c\t100\tlive\n");
    // Widths count bytes and padding counts characters.
    EXPECT_EQ(
        sessions_table(
            std::vector{entry("aaaaaaaa", "/", now, false, true, "t"), entry("\u00e9", "/", now, false, true, "\u00fc")}, now),
        "t [aaaaaaaa]  /    0s ago\n"
        "\u00fc [\u00e9]     /    0s ago\n");
}

TEST(AttachVerbs, SessionTitles) {
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {"/home/u/work/my-app", "my-app"},
        {"/home/u/work/my-app/", "my-app"},
        {"/home/u/my-app/.", "my-app"},
        {"/", "claude"},
        {"/home/..", "claude"},
        {std::nullopt, "claude"},
        {"", "claude"},
        {"relative", "relative"},
    };
    for (const auto& [cwd, title] : cases) EXPECT_EQ(session_title(cwd, "claude"), title) << cwd.value_or("(none)");
}

TEST(AttachVerbs, RestartLoops) {
    EXPECT_EQ(restart_loop_text("claude", LoopShell::PowerShell),
              "while ($true) { claude; Write-Host \"`n[claude exited, restarting in 2s... Esc Esc to detach]\"; "
              "Start-Sleep -Seconds 2 }\r");
    EXPECT_EQ(restart_loop_text("codex", LoopShell::Posix),
              "sh -c 'while true; do codex; printf \"\\n[codex exited, restarting in 2s... Esc Esc to detach]\\n\"; "
              "sleep 2; done'\r");
}

TEST(AttachVerbs, RandomHex) {
    const std::regex hex("[0-9a-f]*");
    for (std::size_t n : {0, 1, 11, 12}) {
        auto text = random_hex(n);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->size(), n);
        EXPECT_TRUE(std::regex_match(*text, hex));
    }
    EXPECT_NE(*random_hex(12), *random_hex(12));
}

}  // namespace
}  // namespace zeph::mux::cli
