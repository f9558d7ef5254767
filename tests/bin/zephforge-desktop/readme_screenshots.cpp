// The README's screenshots, taken from the real window as a newcomer meets it: the first
// screen, beginner mode with an assistant at work, advanced mode with two tabs side by side, the
// Projects panel and Device Info. Run by scripts/readme-screenshots, which gives it a private X
// server and USER; the pictures go to the folder ZEPH_README_SCREENSHOTS names.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

// A stand-in assistant (none is installed here): it answers each line it reads.
constexpr const char* kAssistant = R"SH(#!/bin/sh
printf '\033[1;36mAssistant\033[0m ready in %s\r\n\r\n> ' "$(basename "$(pwd)")"
while IFS= read -r line; do
  printf '\r\n\033[1mPlan\033[0m for "%s":\r\n' "$line"
  printf '  1. index.html with a header, the menu and opening hours\r\n'
  printf '  2. style.css with warm colours and a mobile layout\r\n'
  printf '  3. a contact form that opens the mail program\r\n\r\n'
  printf 'Created index.html and style.css. Open the preview to see them.\r\n\r\n> '
done
)SH";

class Readme : public testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new zeph::test::TempHome();
        const fs::path bin = home_->path() / "bin";
        fs::create_directories(bin);
        std::ofstream(bin / "claude") << kAssistant;
        fs::permissions(bin / "claude", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        home_->set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
        home_->set("ZEPHFORGE_AUTOMATION", "1");
        home_->set("SHELL", "/bin/bash");
        // The shells' prompt as a user's, named as USER says, not a root shell's.
        std::ofstream(home_->path() / "home" / ".bashrc") << "PS1='$USER@zephforge:\\W$ '\n";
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
    }

    void SetUp() override {
        folder_ = std::getenv("ZEPH_README_SCREENSHOTS") ? std::getenv("ZEPH_README_SCREENSHOTS") : "";
        ASSERT_FALSE(folder_.empty()) << "ZEPH_README_SCREENSHOTS names no folder";
        ASSERT_EQ(web_->wait_for_value("!!window.__ZEPH_BRIDGE__ && document.readyState === 'complete'", true), true);
        ASSERT_TRUE(web_->set_window_size(1280, 800));
        ASSERT_EQ(web_->wait_for_value("innerWidth + 'x' + innerHeight", "1280x800"), "1280x800");
    }

    static Json run(const std::string& body) { return web_->run(body); }
    static Json wait_for(const std::string& expression, const Json& want) { return web_->wait_for_value(expression, want); }
    static Json invoke(const std::string& command, const Json& args = Json::object()) {
        return run("window.__ZEPH_BRIDGE__.invoke('" + command + "', " + args.dump() +
                   ").then((v) => done({ ok: v ?? null }), (e) => done({ err: String(e) }))");
    }
    static By button_text(const std::string& within, const std::string& text) {
        return By::xpath("//*[@data-testid='" + within + "']//button[normalize-space(.)='" + text + "']");
    }
    static By sidebar(const std::string& tip) { return By::css("[data-testid=sidebar] button[data-tip='" + tip + "']"); }

    // The text of the visible terminals, or of the last one.
    static std::string screen(bool last = false) {
        Json text = run(std::string("const shown = [...document.querySelectorAll('[data-terminal-area] [data-session-id]')]"
                                    ".filter((t) => t.offsetParent !== null).map((t) => t.querySelector('.xterm-rows')?.innerText ?? '');") +
                        (last ? "done(shown.at(-1) ?? '')" : "done(shown.join('\\n'))"));
        return text.is_string() ? text.get<std::string>() : "";
    }
    static bool wait_for_screen(const std::string& needle, bool last = false) {
        return zeph::test::wait_until([&] { return screen(last).find(needle) != std::string::npos; }, 60s);
    }
    static void settled(const std::string& testid) {
        ASSERT_TRUE(web_->wait_for_element(By::css("[data-testid=" + testid + "]")));
        ASSERT_EQ(wait_for("(() => { const t = document.querySelector('[data-testid=" + testid +
                           "]')?.innerText ?? ''; return !t.includes('Scanning...') && !t.includes('Loading...'); })()",
                           true),
                  true);
    }
    // A new shell tab from the empty state or the tab strip, its prompt up.
    static void new_shell(const char* from) {
        ASSERT_TRUE(web_->click(By::css(from)));
        settled("new-session-dialog");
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

    static inline zeph::test::TempHome* home_ = nullptr;
    static inline WebDriver* web_ = nullptr;
    static inline fs::path program_;
    std::string folder_;
};

TEST_F(Readme, TheWindowAsANewcomerMeetsIt) {
    // The first screen: the mode chooser.
    ASSERT_TRUE(web_->wait_for_element(By::css("[data-testid=mode-chooser]")));
    shot("first-screen");

    // Beginner mode: a project, the assistant started in it, a request through the prompt bar.
    ASSERT_TRUE(invoke("create_project_folder", {{"name", "bakery-site"}}).contains("ok"));
    ASSERT_TRUE(web_->click(By::css("[data-testid=mode-chooser] [data-mode=beginner]")));
    ASSERT_TRUE(web_->wait_for_element(By::css("[data-testid=launcher] [data-project=bakery-site]")));
    ASSERT_TRUE(web_->click(By::css("[data-testid=launcher] [data-project=bakery-site]")));
    ASSERT_EQ(wait_for("document.querySelector('[data-tool-card=claude]')?.innerText.includes('Installed')", true), true);
    ASSERT_TRUE(web_->click(By::css("[data-tool-card=claude] > button")));
    ASSERT_TRUE(web_->click(button_text("launcher", "Start Building")));
    ASSERT_TRUE(web_->wait_for_no_element(By::css("[data-testid=launcher]")));
    ASSERT_TRUE(wait_for_screen("ready in")) << screen();
    ASSERT_TRUE(web_->type_into(By::css("[data-testid=prompt-bar] input"),
                                std::string("a one-page site for my bakery") + keys::kEnter));
    ASSERT_TRUE(wait_for_screen("Open the preview")) << screen();
    ASSERT_TRUE(web_->type_into(By::css("[data-testid=prompt-bar] input"), "add a photo gallery"));
    shot("beginner-assistant");

    // Advanced mode: two shells side by side, at work in the project.
    ASSERT_TRUE(web_->click(sidebar("Switch to Advanced")));
    ASSERT_TRUE(web_->click(By::css("[data-testid=tab-bar] button[title='Close all tabs']")));
    new_shell("[data-testid=empty-state] button");
    ASSERT_TRUE(wait_for_screen("$ ", true)) << screen();
    ASSERT_TRUE(web_->type_keys("cd ~/ZephForge/bakery-site && printf '<h1>Bakery</h1>\\n<p>Fresh bread daily</p>\\n' > index.html\n"));
    ASSERT_TRUE(wait_for_screen("bakery-site$ ", true)) << screen(true);
    ASSERT_TRUE(web_->type_keys("ls -agG --color=always && grep -c . index.html\n"));
    ASSERT_TRUE(wait_for_screen("index.html", true)) << screen();
    new_shell("[data-testid=tab-bar] button[title='New tab']");
    ASSERT_EQ(wait_for("document.querySelectorAll('[data-terminal-area] [data-session-id]').length", 2), 2);
    ASSERT_TRUE(wait_for_screen("$ ", true)) << screen(true);
    ASSERT_TRUE(web_->type_keys("cd ~/ZephForge/bakery-site && python3 --version && df -h . | tail -1\n"));
    ASSERT_TRUE(wait_for_screen("Python 3", true)) << screen(true);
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
