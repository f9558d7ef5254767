// The window as a person lives in it, with the keyboard and at the sizes it allows: Escape and
// the keyboard's place around panels and dialogs, beginner mode's prompt bar, fields that take
// the keyboard when they open, the queue without a terminal, the sidebar at the least size,
// failures that say so, the starter list without an account, the shortcuts under the mode
// chooser, one install at a time and a malformed stored list; and, on their own, the README's
// pictures. The real program under a private X server (see CMakeLists.txt) with a private home,
// driven through WebKitWebDriver.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "testing/assistant_stand_ins.h"
#include "testing/temp_home.h"
#include "testing/wait.h"
#include "testing/webdriver.h"

namespace {

using Json = nlohmann::json;
using zeph::test::By;
using zeph::test::WebDriver;
namespace keys = zeph::test::keys;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Keyboard : public testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new zeph::test::TempHome();
        const fs::path bin = home_->path() / "bin";
        fs::create_directories(bin);
        // The stand-in npm holds until it is let go.
        npm_release_ = home_->path() / "npm-release";
        const auto stand_ins = zeph::test::write_assistant_stand_ins(
            bin, home_->path(), "while [ ! -e '" + npm_release_.string() + "' ]; do sleep 0.05; done\n", "added 1 package");
        claude_ran_ = stand_ins.claude_ran;
        npm_args_ = stand_ins.npm_args;
        const char* path = std::getenv("PATH");
        home_->set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
        home_->set("ZEPHFORGE_AUTOMATION", "1");
        home_->set("SHELL", "/bin/bash");
        home_->set("PULSE_SERVER", "unix:" + (home_->path() / "no-sound-server").string());
        // The default settings: no services.json, so no starter account.
        fs::create_directories(home_->path() / "app");
        program_ = home_->path() / "app" / "zephforge-desktop";
        fs::copy_file(ZEPH_DESKTOP_BINARY, program_);
        web_ = new WebDriver(home_->path() / "program.log");
        ASSERT_TRUE(web_->ready()) << "WebKitWebDriver did not come up";
        ASSERT_TRUE(web_->start_session(program_));
    }

    static void TearDownTestSuite() {
        delete web_;
        delete home_;
        web_ = nullptr;
        home_ = nullptr;
    }

    // Every case starts with the page loaded anew (its shells ended, nothing open), local
    // storage as `storage` gives it, and the window at its first size.
    void SetUp() override { reset(Json::object()); }

    static void reset(const Json& storage) {
        if (!web_->has_session() || run("done(!!window.__ZEPH_BRIDGE__)") != true) {
            ASSERT_TRUE(web_->start_session(program_));
        }
        wait_for_bridge();
        ASSERT_EQ(
            run("localStorage.clear(); const items = " + storage.dump() +
                ";\nfor (const [k, v] of Object.entries(items)) localStorage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));"
                " done(true)"),
            true);
        set_size(1200, 800);
        ASSERT_TRUE(web_->refresh());
        wait_for_bridge();
        ASSERT_TRUE(web_->wait_for_element(By::css("[data-testid=mode-chooser]"))) << "no mode chooser";
    }

    static void wait_for_bridge() {
        ASSERT_EQ(web_->wait_for_value("!!window.__ZEPH_BRIDGE__ && document.readyState === 'complete'", true), true)
            << "the page's bridge never came up";
    }

    static Json run(const std::string& body) { return web_->run(body); }
    static Json value(const std::string& expression) { return run("done(" + expression + ")"); }
    static Json wait_for(const std::string& expression, const Json& want) { return web_->wait_for_value(expression, want); }
    static Json invoke(const std::string& command, const Json& args = Json::object()) {
        return run("window.__ZEPH_BRIDGE__.invoke('" + command + "', " + args.dump() +
                   ").then((v) => done({ ok: v ?? null }), (e) => done({ err: String(e) }))");
    }

    // The window's content area at a logical size, as the window manager gives it.
    static void set_size(int width, int height) {
        const Json want = {{"width", width}, {"height", height}};
        const std::string inner = "window.__ZEPH_BRIDGE__.invoke('plugin:window|inner_size').then(done, (e) => done({ err: e }))";
        if (run(inner) == want) return;
        ASSERT_TRUE(web_->set_window_size(width, height));
        ASSERT_TRUE(zeph::test::wait_until([&] { return run(inner) == want; }, 30s)) << run(inner).dump();
        ASSERT_EQ(wait_for("innerWidth + 'x' + innerHeight", std::to_string(width) + "x" + std::to_string(height)),
                  std::to_string(width) + "x" + std::to_string(height));
    }

    static void choose_mode(const std::string& mode) {
        ASSERT_TRUE(web_->click(By::css("[data-testid=mode-chooser] [data-mode=" + mode + "]")));
        ASSERT_TRUE(web_->wait_for_no_element(By::css("[data-testid=mode-chooser]")));
    }

    static By sidebar(const std::string& tip) { return By::css("[data-testid=sidebar] button[data-tip='" + tip + "']"); }
    static By button_text(const std::string& within, const std::string& text) {
        return By::xpath("//*[@data-testid='" + within + "']//button[normalize-space(.)='" + text + "']");
    }

    // Beginner mode chosen, and claude started from the launcher in the project `project`.
    static void beginner_with_claude_in(const std::string& project) {
        choose_mode("beginner");
        ASSERT_TRUE(web_->click(By::css("[data-testid=launcher] [data-project=" + project + "]")));
        ASSERT_TRUE(web_->wait_for_element(By::css("[data-testid=launcher] [data-tool-card=claude]")));
        ASSERT_EQ(wait_for("document.querySelector('[data-tool-card=claude]')?.innerText.includes('Installed')", true), true);
        ASSERT_TRUE(web_->click(By::css("[data-tool-card=claude] > button")));
        ASSERT_TRUE(web_->click(button_text("launcher", "Start Building")));
        ASSERT_TRUE(web_->wait_for_no_element(By::css("[data-testid=launcher]")));
    }

    // Advanced mode with one shell tab, its prompt up.
    static void advanced_with_terminal() {
        choose_mode("advanced");
        ASSERT_TRUE(web_->click(By::css("[data-testid=empty-state] button")));
        dialog_settled();
        ASSERT_TRUE(web_->click(button_text("new-session-dialog", "Create")));
        ASSERT_TRUE(web_->wait_for_no_element(By::css("[data-testid=new-session-dialog]")));
        ASSERT_TRUE(wait_for_prompt()) << "no prompt: " << screen();
    }
    // bash's prompt: "$ " for a user, "# " for root.
    static bool wait_for_prompt() {
        return wait_for_screen(
            [](const std::string& text) { return text.find("$ ") != std::string::npos || text.find("# ") != std::string::npos; });
    }
    // The new-session dialog is there and done loading: it grows while its lists come in.
    static void dialog_settled() {
        ASSERT_TRUE(web_->wait_for_element(By::css("[data-testid=new-session-dialog]"))) << "no new-session dialog";
        ASSERT_EQ(wait_for("(() => { const t = document.querySelector('[data-testid=new-session-dialog]')?.innerText ?? '';"
                           " return !t.includes('Scanning...') && !t.includes('Loading...'); })()",
                           true),
                  true);
    }
    static void panel_in_place() {
        ASSERT_EQ(wait_for("document.querySelector('[data-side-panel]')?.getAnimations().length", 0), 0);
    }

    // What the visible terminal shows.
    static std::string screen() {
        Json text = value(
            "[...document.querySelectorAll('[data-terminal-area] [data-session-id]')]"
            ".find((t) => t.offsetParent !== null && getComputedStyle(t.parentElement).visibility !== 'hidden')"
            "?.querySelector('.xterm-rows')?.innerText ?? ''");
        return text.is_string() ? text.get<std::string>() : "";
    }
    static bool wait_for_screen(const std::function<bool(const std::string&)>& shows) {
        return zeph::test::wait_until([&] { return shows(screen()); }, 60s);
    }
    static bool wait_for_screen(const std::string& needle) {
        return wait_for_screen([&](const std::string& text) { return text.find(needle) != std::string::npos; });
    }

    // Where the keyboard is: "terminal", "prompt-bar", "body" or the element's tag and placeholder.
    static std::string keyboard_at() {
        Json where = value(R"JS((() => {
  const a = document.activeElement;
  if (!a || a === document.body) return 'body';
  if (a.classList.contains('xterm-helper-textarea')) return 'terminal';
  if (a.closest('[data-testid=prompt-bar]')) return 'prompt-bar';
  return a.tagName.toLowerCase() + ':' + (a.getAttribute('placeholder') ?? '');
})())JS");
        return where.is_string() ? where.get<std::string>() : where.dump();
    }

    static std::string read_file(const fs::path& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Saved for people to look at when ZEPH_E2E_SCREENSHOTS names a folder.
    static void screenshot(const std::string& name) {
        const char* folder = std::getenv("ZEPH_E2E_SCREENSHOTS");
        if (!folder || !*folder) return;
        EXPECT_TRUE(web_->save_screenshot(fs::path(folder) / (name + ".png")));
    }

    static inline zeph::test::TempHome* home_ = nullptr;
    static inline WebDriver* web_ = nullptr;
    static inline fs::path program_;
    static inline fs::path claude_ran_;
    static inline fs::path npm_args_;
    static inline fs::path npm_release_;
};

// After a send from the queue panel the keyboard is back in the terminal with the panel still
// open: Escape closes the panel and never reaches the shell, which would eat the next key.
TEST_F(Keyboard, EscapeAfterASendFromTheQueueClosesThePanelAndNeverReachesTheShell) {
    struct Way {
        std::string name;
        std::string command;
        std::function<void()> send;
    };
    const std::vector<Way> ways = {
        {"Send now", "echo sent-now",
         [] {
             ASSERT_TRUE(web_->hover(By::css("[data-queue-item]")));
             ASSERT_TRUE(web_->click(By::css("[data-queue-item] button[title='Send now']")));
         }},
        {"Send All", "echo sent-all", [] { ASSERT_TRUE(web_->click(button_text("command-queue-panel", "Send All"))); }},
        {"Run again", "echo sent-now",
         [] {
             ASSERT_TRUE(web_->click(By::xpath("//button[starts-with(normalize-space(.), 'History')]")));
             ASSERT_TRUE(web_->hover(By::css("[data-history-item]")));
             ASSERT_TRUE(web_->click(By::css("[data-history-item] button[title='Run again']")));
         }},
    };
    advanced_with_terminal();
    int round = 0;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        ++round;
        ASSERT_TRUE(web_->click(sidebar("Command Queue")));
        panel_in_place();
        if (way.name != "Run again") {
            ASSERT_TRUE(web_->type_into(By::css("[data-testid=command-queue-panel] textarea"), way.command));
            ASSERT_TRUE(web_->click(button_text("command-queue-panel", "Add")));
            ASSERT_TRUE(web_->wait_for_element(By::css("[data-queue-item]")));
        }
        way.send();
        // Sent, and the keyboard went back into the terminal while the panel stays open.
        ASSERT_EQ(wait_for("document.activeElement?.classList.contains('xterm-helper-textarea')", true), true) << keyboard_at();
        ASSERT_TRUE(web_->present(By::css("[data-side-panel]")));
        if (round == 1) screenshot("issue35-01-sent-panel-open");
        ASSERT_TRUE(web_->press({keys::kEscape}));
        ASSERT_TRUE(web_->wait_for_no_element(By::css("[data-side-panel]"))) << "Escape left the panel open";
        // The next line reaches the shell whole: its first letter was not eaten by Escape.
        const std::string mark = "moved-" + std::to_string(round);
        ASSERT_TRUE(web_->type_keys(std::string("cd /tmp && echo ") + mark + keys::kEnter));
        ASSERT_TRUE(wait_for_screen("\n" + mark)) << screen();
        EXPECT_EQ(screen().find("command not found"), std::string::npos) << screen();
    }
    screenshot("issue35-01-escape-closed-the-queue");
}

// Closing a panel or a dialog gives the keyboard back to where the work is: the terminal, or
// the prompt bar in beginner mode.
TEST_F(Keyboard, ClosingAPanelOrADialogGivesTheKeyboardBack) {
    advanced_with_terminal();
    // A panel whose field took the keyboard, closed by Escape.
    ASSERT_TRUE(web_->click(sidebar("Projects")));
    panel_in_place();
    ASSERT_TRUE(web_->click(By::css("[data-testid=projects-panel] input")));
    ASSERT_TRUE(web_->press({keys::kEscape}));
    ASSERT_TRUE(web_->wait_for_no_element(By::css("[data-side-panel]")));
    EXPECT_EQ(wait_for("document.activeElement?.classList.contains('xterm-helper-textarea')", true), true) << keyboard_at();
    ASSERT_TRUE(web_->type_keys(std::string("echo back-$((2+3))") + keys::kEnter));
    EXPECT_TRUE(wait_for_screen("\nback-5")) << screen();
    screenshot("issue35-02-panel-closed-keyboard-in-terminal");
    // A dialog, closed by its ×.
    ASSERT_TRUE(web_->click(By::css("[data-testid=sidebar] button[data-mobile-status]")));
    ASSERT_TRUE(web_->wait_for_element(By::css("[role=dialog]")));
    ASSERT_TRUE(web_->click(By::xpath("//*[@role='dialog']//button[normalize-space(.)='Close']")));
    ASSERT_TRUE(web_->wait_for_no_element(By::css("[role=dialog]")));
    EXPECT_EQ(wait_for("document.activeElement?.classList.contains('xterm-helper-textarea')", true), true) << keyboard_at();
    ASSERT_TRUE(web_->type_keys(std::string("echo dialog-$((3+4))") + keys::kEnter));
    EXPECT_TRUE(wait_for_screen("\ndialog-7")) << screen();
    // Beginner mode: back to the prompt bar.
    ASSERT_TRUE(web_->click(sidebar("Switch to Beginner")));
    ASSERT_TRUE(web_->wait_for_element(By::css("[data-testid=prompt-bar] input")));
    ASSERT_TRUE(web_->click(sidebar("Build")));
    panel_in_place();
    ASSERT_TRUE(web_->click(By::css("[data-side-panel] button[aria-label=Close]")));
    ASSERT_TRUE(web_->wait_for_no_element(By::css("[data-side-panel]")));
    EXPECT_EQ(wait_for("!!document.activeElement?.closest('[data-testid=prompt-bar]')", true), true) << keyboard_at();
    ASSERT_TRUE(web_->type_keys("make it blue"));
    EXPECT_EQ(wait_for("document.querySelector('[data-testid=prompt-bar] input').value", "make it blue"), "make it blue");
    screenshot("issue35-02-beginner-panel-closed-keyboard-in-prompt-bar");
}

// A beginner's first typing goes into the prompt bar, not raw into the assistant: the new
// terminal does not take the keyboard from it; a click in the terminal still does.
TEST_F(Keyboard, BeginnerModesPromptBarKeepsTheKeyboardWhenTheSessionOpens) {
    ASSERT_TRUE(invoke("create_project_folder", {{"name", "first-app"}}).contains("ok"));
    fs::remove(claude_ran_);
    beginner_with_claude_in("first-app");
    // The terminal is made and the assistant typed into it: long past where it took the keyboard.
    ASSERT_TRUE(zeph::test::wait_until([] { return fs::exists(claude_ran_); }, 60s)) << screen();
    web_->wait_for_frames();
    EXPECT_EQ(keyboard_at(), "prompt-bar");
    ASSERT_TRUE(web_->type_keys("build a snake game"));
    EXPECT_EQ(wait_for("document.querySelector('[data-testid=prompt-bar] input').value", "build a snake game"),
              "build a snake game");
    screenshot("issue35-03-beginner-typing-in-the-prompt-bar");
    // A click in the terminal moves the keyboard there.
    ASSERT_TRUE(web_->click(By::css("[data-terminal-area] [data-session-id] .xterm-screen")));
    EXPECT_EQ(wait_for("document.activeElement?.classList.contains('xterm-helper-textarea')", true), true) << keyboard_at();
}

// The fields a launcher or a panel opens for take the keyboard at once: early typing lands.
TEST_F(Keyboard, TheLaunchersAndTheProjectsPanelsNameFieldsTakeTheKeyboard) {
    choose_mode("beginner");
    ASSERT_TRUE(web_->wait_for_element(By::css("[data-testid=launcher] input[placeholder='New project name']")));
    ASSERT_TRUE(web_->type_keys("early-bird"));
    EXPECT_EQ(wait_for("document.querySelector('[data-testid=launcher] input').value", "early-bird"), "early-bird");
    screenshot("issue35-04-launcher-name-typed");
    ASSERT_TRUE(web_->click(By::css("[data-testid=launcher] button[aria-label=Close]")));
    ASSERT_TRUE(web_->wait_for_no_element(By::css("[data-testid=launcher]")));
    ASSERT_TRUE(web_->click(sidebar("Switch to Advanced")));
    ASSERT_TRUE(web_->click(sidebar("New Terminal")));
    dialog_settled();
    ASSERT_TRUE(web_->click(button_text("new-session-dialog", "Create")));
    ASSERT_TRUE(web_->wait_for_no_element(By::css("[data-testid=new-session-dialog]")));
    ASSERT_TRUE(wait_for_prompt()) << screen();
    ASSERT_TRUE(web_->click(sidebar("Projects")));
    ASSERT_TRUE(web_->wait_for_element(By::css("[data-testid=projects-panel] input")));
    ASSERT_TRUE(web_->type_keys("panel-bird"));
    EXPECT_EQ(wait_for("document.querySelector('[data-testid=projects-panel] input').value", "panel-bird"), "panel-bird");
    screenshot("issue35-04-projects-panel-name-typed");
}

// With no terminal the queue's send buttons are off and say why, and nothing leaves the queue.
TEST_F(Keyboard, WithNoTerminalTheQueueSendsNothingAndSaysWhy) {
    reset({{"zeph-cmd-queue", Json::array({{{"id", "q-1"}, {"command", "echo one"}}, {{"id", "q-2"}, {"command", "echo two"}}})},
           {"zeph-cmd-history", Json::array({"echo old"})}});
    choose_mode("advanced");
    ASSERT_TRUE(web_->press({keys::kCtrl, keys::kShift, "q"}));
    ASSERT_TRUE(web_->wait_for_element(By::css("[data-testid=command-queue-panel]")));
    panel_in_place();
    const std::string send_all =
        "[...document.querySelectorAll('[data-testid=command-queue-panel] button')].find((b) => b.innerText === 'Send All')";
    EXPECT_EQ(value(send_all + "?.disabled"), true);
    EXPECT_EQ(value(send_all + "?.title"), "Open a terminal first: commands are sent to the active terminal");
    EXPECT_EQ(
        value(
            "[...document.querySelectorAll('[data-testid=command-queue-panel] button')].find((b) => b.innerText === 'Send Next')?.disabled"),
        true);
    EXPECT_EQ(value("document.querySelector('[data-queue-item] button[title^=\"Open a terminal\"]')?.disabled"), true);
    ASSERT_TRUE(web_->hover(button_text("command-queue-panel", "Send All")));
    screenshot("issue35-05-send-all-disabled-without-terminal");
    // The keyboard's Send All does nothing either: no row is marked as sent.
    ASSERT_TRUE(web_->click(By::css("[data-testid=command-queue-panel] textarea")));
    ASSERT_TRUE(web_->press({keys::kCtrl, keys::kShift, keys::kEnter}));
    web_->wait_for_frames();
    EXPECT_EQ(value("[...document.querySelectorAll('[data-queue-item]')].filter((r) => r.style.animation).length"), 0);
    EXPECT_EQ(value("JSON.parse(localStorage.getItem('zeph-cmd-queue')).length"), 2);
    EXPECT_EQ(value("localStorage.getItem('zeph-cmd-history')"), R"(["echo old"])");
    ASSERT_TRUE(web_->click(By::xpath("//button[starts-with(normalize-space(.), 'History')]")));
    EXPECT_EQ(value("document.querySelector('[data-history-item] button[title^=\"Open a terminal\"]')?.disabled"), true);
}

// At the least window size, and in the kids theme at 1024 x 700, every sidebar button can be
// reached and clicked; the prompt bar's quick prompts at 1024 wide all stand in the window.
TEST_F(Keyboard, EveryButtonOfTheSidebarAndEveryQuickPromptIsReachableAtEveryAllowedSize) {
    // Each button of the column scrolled into view stands inside the window, on top.
    const std::string unreachable = R"JS((() => {
  const out = [];
  for (const b of document.querySelectorAll('[data-testid=sidebar] button')) {
    b.scrollIntoView({ block: 'nearest' });
    const r = b.getBoundingClientRect();
    const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (r.top < 0 || r.bottom > innerHeight || !(top === b || b.contains(top))) out.push(b.dataset.tip);
  }
  return out;
})())JS";
    struct Size {
        std::string theme;
        int width, height;
    };
    for (const Size& size : {Size{"", 800, 500}, Size{"kids", 1024, 700}}) {
        SCOPED_TRACE(size.theme + " " + std::to_string(size.width) + "x" + std::to_string(size.height));
        // Read-aloud on: its speaker button is one more in the column.
        Json storage = {{"terminal-preferences", Json{{"ttsEnabled", true}}}};
        if (!size.theme.empty()) storage["zeph-theme"] = size.theme;
        reset(storage);
        set_size(size.width, size.height);
        advanced_with_terminal();
        ASSERT_TRUE(web_->wait_for_element(sidebar("TTS Active")));
        // Waited for, not read once: on a busy machine the column settles over several frames.
        EXPECT_EQ(wait_for(unreachable, Json::array()), Json::array());
        EXPECT_EQ(value("document.querySelectorAll('[data-testid=sidebar] button').length"), 16);
        run("document.querySelector('[data-testid=sidebar]').scrollTop = 1e6; done(true)");
        web_->wait_for_frames();
        screenshot("issue35-06-sidebar-" + (size.theme.empty() ? std::string("default") : size.theme) + "-" +
                   std::to_string(size.width) + "x" + std::to_string(size.height));
        // The last one works: it opens the new-session dialog.
        ASSERT_TRUE(web_->click(sidebar("New Terminal")));
        dialog_settled();
    }
    // Beginner mode at 1024 wide: the quick prompts all in the window, each one on top.
    reset(Json::object());
    set_size(1024, 700);
    ASSERT_TRUE(invoke("create_project_folder", {{"name", "chips"}}).contains("ok"));
    choose_mode("beginner");
    ASSERT_TRUE(web_->click(By::css("[data-testid=launcher] [data-project=chips]")));
    ASSERT_TRUE(web_->wait_for_element(By::css("[data-testid=launcher] [data-tool-card=claude]")));
    ASSERT_EQ(wait_for("document.querySelector('[data-tool-card=claude]')?.innerText.includes('Installed')", true), true);
    ASSERT_TRUE(web_->click(By::css("[data-tool-card=claude] > button")));
    if (web_->present(button_text("launcher", "Start Building"))) {
        ASSERT_TRUE(web_->click(button_text("launcher", "Start Building")));
    }
    ASSERT_TRUE(web_->wait_for_element(By::css("[data-testid=prompt-bar] [data-chip]")));
    // Waited for, not read once: on a busy machine the bar settles over several frames.
    EXPECT_EQ(wait_for(R"JS([...document.querySelectorAll('[data-testid=prompt-bar] [data-chip]')].filter((c) => {
  const r = c.getBoundingClientRect();
  const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return r.left < 0 || r.right > innerWidth || !(top === c || c.contains(top));
}).map((c) => c.dataset.chip))JS",
                       Json::array()),
              Json::array());
    screenshot("issue35-06-quick-prompts-1024");
}

// A refused name, a vault without a project folder and a photo the phone could not deliver
// each say so where the user acted.
TEST_F(Keyboard, FailuresSayWhyWhereTheUserActed) {
    advanced_with_terminal();
    ASSERT_TRUE(web_->click(sidebar("Projects")));
    ASSERT_TRUE(web_->type_into(By::css("[data-testid=projects-panel] input"), std::string("..") + keys::kEnter));
    ASSERT_TRUE(web_->wait_for_element(By::css("[data-testid=projects-panel] [data-create-error]")));
    EXPECT_NE(value("document.querySelector('[data-create-error]').innerText").get<std::string>(), "");
    screenshot("issue35-07-refused-project-name");
    ASSERT_TRUE(web_->press({keys::kEscape}));
    ASSERT_TRUE(web_->wait_for_no_element(By::css("[data-side-panel]")));
    // The shell tab has no project folder: the vault says what it needs.
    ASSERT_TRUE(web_->click(sidebar("Env Vault")));
    ASSERT_TRUE(web_->wait_for_element(By::css("[data-testid=env-vault-no-project]")));
    EXPECT_NE(value("document.querySelector('[data-testid=env-vault-no-project]').innerText")
                  .get<std::string>()
                  .find("no project folder"),
              std::string::npos);
    screenshot("issue35-07-env-vault-without-project");
    ASSERT_TRUE(web_->press({keys::kEscape}));
    ASSERT_TRUE(web_->wait_for_no_element(By::css("[data-side-panel]")));
    // A paired phone's upload that is refused: the desktop shows why.
    Json status = invoke("webcam_status");
    ASSERT_TRUE(zeph::test::wait_until(
        [&] {
            status = invoke("webcam_status");
            return status["ok"].is_object() && status["ok"].value("port", 0) != 0;
        },
        60s))
        << status.dump();
    const std::string token = status["ok"]["token"];
    const std::string base = "http://127.0.0.1:" + std::to_string(status["ok"]["port"].get<int>());
    const fs::path note = home_->path() / "notes.txt";
    std::ofstream(note) << "not a photo";
    auto ran = zeph::platform::run_capture(
        {"curl",
         {"-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20", "-H", "Authorization: Bearer " + token, "-F",
          "file=@" + note.string(), base + "/files/upload"},
         std::nullopt,
         std::nullopt});
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->out, "400");

    // The toast stays 8 s: looked at while it is there.
    EXPECT_EQ(wait_for("(document.querySelector('[data-toast=failure]')?.innerText ?? '')"
                       ".startsWith('Photo Upload Failed\\nOnly image files (JPEG, PNG, HEIC, WebP) are allowed')",
                       true),
              true);
    screenshot("issue35-07-refused-upload-toast");
}

// With the default settings there is no starter account: the panel says what to set and
// where, and offers no Retry that could never work.
TEST_F(Keyboard, WithoutAStarterAccountTheStarterPanelSaysWhatToSet) {
    advanced_with_terminal();
    ASSERT_TRUE(web_->click(sidebar("Starter Projects")));
    ASSERT_TRUE(web_->wait_for_element(By::css("[data-testid=starter-projects-panel]")));
    const std::string text = value("document.querySelector('[data-testid=starter-projects-panel]').innerText");
    EXPECT_NE(text.find("\"starter_account\" in services.json"), std::string::npos) << text;
    EXPECT_FALSE(web_->present(button_text("starter-projects-panel", "Retry")));
    screenshot("issue35-08-starter-without-account");
}

// Until a mode is chosen the panel shortcuts do nothing: a panel would open hidden behind the
// chooser and take the keyboard.
TEST_F(Keyboard, PanelShortcutsDoNothingUnderTheModeChooser) {
    for (const char* letter : {"d", "q", "e"}) {
        ASSERT_TRUE(web_->press({keys::kCtrl, keys::kShift, letter}));
        web_->wait_for_frames();
        EXPECT_FALSE(web_->present(By::css("[data-side-panel]"))) << letter;
    }
    screenshot("issue35-09-shortcut-under-chooser-did-nothing");
    choose_mode("advanced");
    ASSERT_TRUE(web_->press({keys::kCtrl, keys::kShift, "d"}));
    EXPECT_TRUE(web_->wait_for_element(By::css("[data-testid=debug-log-list]")));
}

// An install under way outlives the launcher that started it: reopened, the launcher shows it
// running, and no second one starts, from the window or through the command.
TEST_F(Keyboard, AnInstallUnderWayShowsWhenTheLauncherReopensAndASecondOneIsRefused) {
    fs::remove(npm_args_);
    fs::remove(npm_release_);
    ASSERT_TRUE(invoke("create_project_folder", {{"name", "tools"}}).contains("ok"));
    auto to_codex = [] {
        ASSERT_TRUE(web_->click(By::css("[data-testid=launcher] [data-project=tools]")));
        ASSERT_TRUE(web_->wait_for_element(By::css("[data-testid=launcher] [data-tool-card=codex]")));
        // The tool check is in: no card's badge reads "..." any more.
        ASSERT_EQ(wait_for("!document.querySelector('[data-tool-card=codex]')?.innerText.split('\\n').includes('...')", true),
                  true);
    };
    choose_mode("beginner");
    to_codex();
    ASSERT_TRUE(web_->click(By::css("[data-tool-card=codex] > button")));
    ASSERT_TRUE(
        web_->click(By::xpath("//*[@data-tool-card='codex']//button[normalize-space(.)='Install OpenAI Codex automatically']")));
    ASSERT_EQ(
        wait_for("(document.querySelector('[data-install-log]')?.innerText ?? '').includes('fetching @openai/codex')", true),
        true);
    ASSERT_TRUE(web_->click(By::css("[data-testid=launcher] button[aria-label=Close]")));
    ASSERT_TRUE(web_->wait_for_no_element(By::css("[data-testid=launcher]")));
    ASSERT_TRUE(web_->click(sidebar("New Project")));
    to_codex();
    EXPECT_EQ(wait_for("document.querySelector('[data-tool-card=codex]')?.innerText.includes('Installing...')", true), true);
    ASSERT_TRUE(web_->click(By::css("[data-tool-card=codex] > button")));
    const std::string again =
        "[...document.querySelectorAll('[data-tool-card=codex] [data-install-panel] button')]"
        ".find((b) => b.innerText.startsWith('Install'))";
    EXPECT_EQ(wait_for(again + "?.innerText", "Installing OpenAI Codex..."), "Installing OpenAI Codex...");
    EXPECT_EQ(value(again + "?.disabled"), true);
    screenshot("issue35-10-install-under-way-after-reopening");
    // The back end refuses a second one as well.
    EXPECT_EQ(invoke("install_ai_tool", {{"toolId", "codex"}}), (Json{{"err", "An install of codex is already running."}}));
    std::ofstream{npm_release_};
    EXPECT_EQ(wait_for("document.querySelector('[data-tool-card=codex]')?.innerText.includes('Installed')", true), true);
    EXPECT_EQ(read_file(npm_args_), "install -g @openai/codex\n");
    fs::remove(home_->path() / "bin" / "codex");
}

// A saved-hosts list with a malformed entry leaves the window working: the bad entry is
// dropped with a line in the debug log, the good ones listed.
TEST_F(Keyboard, AMalformedSavedHostsListDropsTheBadEntryAndTheDialogStillOpens) {
    const Json good = {{"id", "ssh-1-1"}, {"name", "build-box"}, {"hostname", "10.0.0.7"}, {"username", "ada"}, {"port", 2222}};
    reset({{"zeph-ssh-hosts", Json::array({nullptr, good})}});
    choose_mode("advanced");
    ASSERT_TRUE(web_->click(By::css("[data-testid=empty-state] button")));
    dialog_settled();
    EXPECT_EQ(
        wait_for("[...document.querySelectorAll('[data-testid=ssh-host]')].map((r) => r.innerText.replace(/\\s+/g, ' ').trim())"
                 ".map((t) => t.startsWith('🌐 build-box ada@10.0.0.7:2222'))",
                 Json::array({true})),
        Json::array({true}));
    screenshot("issue35-11-dialog-with-malformed-hosts-list");
    ASSERT_TRUE(web_->press({keys::kEscape}));
    ASSERT_TRUE(web_->wait_for_no_element(By::css("[data-testid=new-session-dialog]")));
    ASSERT_TRUE(web_->press({keys::kCtrl, keys::kShift, "d"}));
    ASSERT_TRUE(web_->wait_for_element(By::css("[data-testid=debug-log-list]")));
    const std::string line = "Dropped the malformed entry null of \"zeph-ssh-hosts\" in local storage";
    EXPECT_EQ(wait_for("document.querySelector('[data-testid=debug-log-list]').innerText.includes('" + line + "')", true), true);
    screenshot("issue35-11-debug-log-dropped-entry");
}

// The README's pictures (scripts/readme-screenshots runs this alone; the suite's own run leaves
// it out): the window as a newcomer meets it, into the folder ZEPH_README_SCREENSHOTS names.
class Readme : public Keyboard {
protected:
    static void SetUpTestSuite() {
        Keyboard::SetUpTestSuite();
        // A stand-in assistant (none is installed here) that answers each line it reads, and
        // the shells' prompt as a user's, named as USER says, not a root shell's.
        const fs::path claude = home_->path() / "bin" / "claude";
        std::ofstream(claude) << kAssistant;
        fs::permissions(claude, fs::perms::owner_all);
        std::ofstream(home_->path() / "home" / ".bashrc") << "PS1='$USER@zephforge:\\W$ '\n";
    }
    void SetUp() override {
        const char* folder = std::getenv("ZEPH_README_SCREENSHOTS");
        ASSERT_TRUE(folder && *folder) << "ZEPH_README_SCREENSHOTS names no folder";
        folder_ = folder;
        Keyboard::SetUp();
        set_size(1280, 800);
    }

    static constexpr const char* kAssistant = R"SH(#!/bin/sh
printf '\033[1;36mAssistant\033[0m ready in %s\r\n\r\n> ' "$(basename "$(pwd)")"
while IFS= read -r line; do
  printf '\r\n\033[1mPlan\033[0m for "%s":\r\n' "$line"
  printf '  1. index.html with a header, the menu and opening hours\r\n'
  printf '  2. style.css with warm colours and a mobile layout\r\n'
  printf '  3. a contact form that opens the mail program\r\n\r\n'
  printf 'Created index.html and style.css. Open the preview to see them.\r\n\r\n> '
done
)SH";

    // The last visible terminal's text: the newest of tabs side by side.
    static std::string last_screen() {
        Json text = value(
            "[...document.querySelectorAll('[data-terminal-area] [data-session-id]')]"
            ".filter((t) => t.offsetParent !== null).at(-1)?.querySelector('.xterm-rows')?.innerText ?? ''");
        return text.is_string() ? text.get<std::string>() : "";
    }
    static bool wait_for_last(const std::string& needle) {
        return zeph::test::wait_until([&] { return last_screen().find(needle) != std::string::npos; }, 60s);
    }
    // A new shell tab from the empty state or the tab strip.
    static void new_shell(const By& from) {
        ASSERT_TRUE(web_->click(from));
        dialog_settled();
        ASSERT_TRUE(web_->click(button_text("new-session-dialog", "Create")));
        ASSERT_TRUE(web_->wait_for_no_element(By::css("[data-testid=new-session-dialog]")));
    }
    void shot(const std::string& name) {
        // Nothing moving but what never stops (a blinking cursor): the last transition ended
        // and its frames painted.
        ASSERT_EQ(wait_for("document.getAnimations().filter((a) => a.playState === 'running' &&"
                           " a.effect?.getComputedTiming().endTime !== Infinity).length",
                           0),
                  0);
        web_->wait_for_frames();
        ASSERT_TRUE(web_->save_screenshot(fs::path(folder_) / (name + ".png"))) << name;
    }

    std::string folder_;
};

TEST_F(Readme, TheWindowAsANewcomerMeetsIt) {
    // The first screen: the mode chooser.
    shot("first-screen");

    // Beginner mode: a project, the assistant started in it, a request through the prompt bar.
    ASSERT_TRUE(invoke("create_project_folder", {{"name", "bakery-site"}}).contains("ok"));
    beginner_with_claude_in("bakery-site");
    ASSERT_TRUE(wait_for_screen("ready in")) << screen();
    ASSERT_TRUE(
        web_->type_into(By::css("[data-testid=prompt-bar] input"), std::string("a one-page site for my bakery") + keys::kEnter));
    ASSERT_TRUE(wait_for_screen("Open the preview")) << screen();
    ASSERT_TRUE(web_->type_into(By::css("[data-testid=prompt-bar] input"), "add a photo gallery"));
    shot("beginner-assistant");

    // Advanced mode: two shells side by side, at work in the project.
    ASSERT_TRUE(web_->click(sidebar("Switch to Advanced")));
    ASSERT_TRUE(web_->click(By::css("[data-testid=tab-bar] button[title='Close all tabs']")));
    new_shell(By::css("[data-testid=empty-state] button"));
    ASSERT_TRUE(wait_for_last("$ ")) << last_screen();
    ASSERT_TRUE(
        web_->type_keys("cd ~/ZephForge/bakery-site && printf '<h1>Bakery</h1>\\n<p>Fresh bread daily</p>\\n' > index.html\n"));
    ASSERT_TRUE(wait_for_last("bakery-site$ ")) << last_screen();
    ASSERT_TRUE(web_->type_keys("ls -agG --color=always && grep -c . index.html\n"));
    ASSERT_TRUE(wait_for_last("index.html")) << last_screen();
    new_shell(By::css("[data-testid=tab-bar] button[title='New tab']"));
    ASSERT_EQ(wait_for("document.querySelectorAll('[data-terminal-area] [data-session-id]').length", 2), 2);
    ASSERT_TRUE(wait_for_last("$ ")) << last_screen();
    ASSERT_TRUE(web_->type_keys("cd ~/ZephForge/bakery-site && python3 --version && df -h . | tail -1\n"));
    ASSERT_TRUE(wait_for_last("Python 3")) << last_screen();
    shot("advanced-split");

    // A panel: the projects, beside the terminals.
    ASSERT_TRUE(invoke("create_project_folder", {{"name", "snake-game"}}).contains("ok"));
    ASSERT_TRUE(web_->click(sidebar("Projects")));
    ASSERT_EQ(wait_for("document.querySelector('[data-side-panel]')?.innerText.includes('snake-game')", true), true);
    shot("projects-panel");
    ASSERT_TRUE(web_->press({keys::kEscape}));
    ASSERT_TRUE(web_->wait_for_no_element(By::css("[data-side-panel]")));

    // Device Info, with the user's name.
    run("window.__ZEPH_BRIDGE__.invoke('plugin:event|emit', { event: 'menu-action', payload: 'show-device-info' }).then(done, done)");
    const char* user = std::getenv("USER");
    ASSERT_TRUE(user && *user);
    ASSERT_EQ(wait_for("document.querySelector('[role=dialog]')?.innerText.includes(" + Json(user).dump() + ")", true), true);
    shot("device-info");
    ASSERT_TRUE(web_->press({keys::kEscape}));
}

}  // namespace
