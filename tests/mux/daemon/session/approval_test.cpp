#include "mux/daemon/session/approval.h"

#include <gtest/gtest.h>

#include "support/quote.h"

#include "recording_writer.h"

namespace zeph::mux {
namespace {

using namespace std::chrono_literals;

const std::string rq = "\xE2\x80\x99";  // U+2019

TEST(Approval, StripAnsiDropsSequencesAndControlBytes) {
    struct Row {
        const char* what;
        std::string in;
        std::string out;
    } rows[] = {
        {"plain", "abc", "abc"},
        {"TAB LF CR stay, other controls go",
         "a\tb\nc\rd\x01\x07\x08"
         "e",
         "a\tb\nc\rde"},
        {"DEL stays", "a\x7f", "a\x7f"},
        {"colour", "\x1b[38;5;214mhi\x1b[0m", "hi"},
        {"private CSI", "\x1b[?25lx", "x"},
        {"CSI without final byte", "a\x1b[12;3", "a"},
        {"OSC to BEL", "\x1b]0;title\x07x", "x"},
        {"OSC to ESC backslash", "\x1b]0;t\x1b\\x", "x"},
        {"ESC inside OSC does not end it", "\x1b]0;t\x1bXq\x07x", "x"},
        {"unterminated OSC", "a\x1b]0;title", "a"},
        {"charset choice", "\x1b(Bx\x1b)0y", "xy"},
        {"other ESC pair",
         "\x1b"
         "7a\x1b=b",
         "ab"},
        {"ESC last", "ab\x1b", "ab"},
        {"invalid UTF-8 replaced",
         "a\xff"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"UTF-8 kept", "don" + rq + "t", "don" + rq + "t"},
    };
    for (const auto& row : rows) EXPECT_EQ(strip_ansi(row.in), row.out) << row.what;
}

TEST(Approval, NormalizeCleansTextForTheWindow) {
    struct Row {
        const char* what;
        std::string in;
        std::string out;
    } rows[] = {
        {"line ends become blanks", "a\r\nb", "a  b"},
        {"a colour tail cut from its ESC", "[38;5;214mDo you", "Do you"},
        {"tail with question mark", "[?25lx", "x"},
        {"bracket without a run", "[a]", "[a]"},
        {"run without a letter", "[12;3 x", "[12;3 x"},
        {"run at the end", "x[12", "x[12"},
        {"bracket then a tail", "[[31mred", "[red"},
        {"non-ASCII dropped, curly apostrophe kept", "caf\xC3\xA9 don" + rq + "t", "caf don" + rq + "t"},
        {"replacement character dropped",
         "a\xff"
         "b",
         "ab"},
        {"TAB and DEL kept", "a\tb\x7f", "a\tb\x7f"},
    };
    for (const auto& row : rows) EXPECT_EQ(normalize_prompt_text(row.in), row.out) << row.what;
}

TEST(Approval, DetectsPromptsAndPicksTheAnswer) {
    struct Row {
        const char* what;
        std::string window;
        std::optional<std::string_view> answer;
    } rows[] = {
        {"menu with don't ask", "Do you want to proceed? 1. Yes 2. Yes, and don't ask again 3. No", APPROVE_DONT_ASK},
        {"curly apostrophe", "Do you want to proceed? 1. Yes 2. Yes, and don" + rq + "t ask again", APPROVE_DONT_ASK},
        {"allow all edits", "Do you want to edit x? 1. Yes 2. Yes, allow all edits", APPROVE_DONT_ASK},
        {"unspaced ask again for", "Doyouwanttocreatex? 1.Yes 2.Yes,askagainforthisdir", APPROVE_DONT_ASK},
        {"plain confirm", "Do you want to proceed? 1. Yes 2. No", APPROVE_CONFIRM},
        {"yes instead of 2.", "This command requires approval 1. yes", APPROVE_CONFIRM},
        {"capitals", "DO YOU WANT TO PROCEED 1. YES", APPROVE_CONFIRM},
        {"unspaced after escapes went", "Doyouwanttoproceed?1.Yes2.No", APPROVE_CONFIRM},
        {"esc to cancel", "Edit file 1. Yes 2. No  Esc to cancel", APPROVE_CONFIRM},
        {"tab to amend", "Run it? 1. Yes 2. No  Tab to amend", APPROVE_CONFIRM},
        {"no 1.", "Do you want to proceed? Yes", std::nullopt},
        {"no 2. and no yes", "Do you want to proceed? 1. No", std::nullopt},
        {"no prompt text", "1. yes 2. no", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(detect_permission_prompt(row.window), row.answer) << row.what;
}

TEST(Approval, LogTextOfTheAnswers) {
    EXPECT_EQ(debug_quoted(APPROVE_CONFIRM), "\"\\r\"");
    EXPECT_EQ(debug_quoted(APPROVE_DONT_ASK), "\"\\u{1b}[B\\r\"");
}

TEST(Approval, WatchAnswersOnceThenWaitsOutTheQuietPeriod) {
    const auto t0 = ApprovalWatch::Clock::now();
    ApprovalWatch watch(t0);
    const std::string prompt = "\x1b[1mDo you want to proceed?\x1b[0m\r\n 1. Yes\r\n 2. No\r\n";
    // The first chunk of a session can match at once.
    EXPECT_EQ(watch.step(prompt, t0), APPROVE_CONFIRM);
    EXPECT_EQ(watch.window(), "");
    // 300 ms later the same prompt is only collected...
    EXPECT_EQ(watch.step(prompt, t0 + 300ms), std::nullopt);
    EXPECT_EQ(watch.step("x", t0 + 500ms), std::nullopt);
    // ...and tested with the first chunk after 500 whole milliseconds.
    EXPECT_EQ(watch.step("", t0 + 501ms), APPROVE_CONFIRM);
}

TEST(Approval, PromptSplitAcrossChunksWithACutColourSequence) {
    const auto t0 = ApprovalWatch::Clock::now();
    ApprovalWatch watch(t0);
    EXPECT_EQ(watch.step("Do you want to \x1b", t0), std::nullopt);
    EXPECT_EQ(watch.step("[38;5;214mproceed?\r\n", t0), std::nullopt);
    EXPECT_EQ(watch.window(), "Do you want to proceed?  ");
    EXPECT_EQ(watch.step(" 1. Yes\r\n 2. Yes, and don" + rq + "t ask again", t0), APPROVE_DONT_ASK);
}

TEST(Approval, WindowIsCutBackToAboutItsLast2048Bytes) {
    const auto t0 = ApprovalWatch::Clock::now();
    ApprovalWatch watch(t0);
    watch.step(std::string(4096, 'a'), t0);
    EXPECT_EQ(watch.window().size(), 4096u);

    // 4,097 bytes: the cut starts at byte 2,049.
    ApprovalWatch on_boundary(t0);
    on_boundary.step(std::string(2048, 'a'), t0);
    on_boundary.step("a" + rq + std::string(2045, 'b'), t0);
    EXPECT_EQ(on_boundary.window(), rq + std::string(2045, 'b'));

    // Here byte 2,049 lies inside the apostrophe, so the cut moves on past it.
    ApprovalWatch inside(t0);
    inside.step(std::string(2048, 'a'), t0);
    inside.step(rq + std::string(2046, 'b'), t0);
    EXPECT_EQ(inside.window(), std::string(2046, 'b'));
}

TEST(Approval, SendKeysTypesAfterTheDelay) {
    std::string typed;
    auto input = std::make_shared<ferrule::pty::InputQueue>(std::make_unique<RecordingWriter>(&typed));
    const auto start = std::chrono::steady_clock::now();
    send_keys_delayed(std::string(APPROVE_DONT_ASK), input);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_EQ(typed, APPROVE_DONT_ASK);
}

}  // namespace
}  // namespace zeph::mux
