// The real program in a real window, driven through WebKitWebDriver: the page's bridge calls
// commands and hears events, a frame of another origin gets nothing, the policy holds, set-up
// logs what it did and a terminal works. Runs under a private X server (see CMakeLists.txt)
// with a private home.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "settings/settings.h"
#include "testing/assistant_stand_ins.h"
#include "testing/git_http_backend.h"
#include "testing/mux_daemon.h"
#include "testing/process_threads.h"
#include "testing/sound_server.h"
#include "testing/temp_home.h"
#include "testing/tree_walk.h"
#include "testing/wait.h"
#include "testing/webdriver.h"
#include "x_screen.h"

extern char** environ;

namespace {

using Json = nlohmann::json;
using zeph::test::By;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A page of another origin, put in a frame of the app's page: it tries the bridge's message
// handler without the secret and with a guessed one, and reports what it got to its parent.
constexpr const char* kForeignFrame = R"HTML(<!doctype html><script>
const report = { bridge: typeof window.__ZEPH_BRIDGE__ };
try { report.parent = typeof parent.__ZEPH_BRIDGE__.invoke; } catch (e) { report.parent = 'blocked'; }
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zeph;
report.handler = typeof handler;
const tries = handler ? [
  handler.postMessage(JSON.stringify({ cmd: 'plugin:event|emit', args: { event: 'e2e-forged', payload: 1 } })),
  handler.postMessage(JSON.stringify({ secret: 'guess', cmd: 'plugin:event|emit', args: { event: 'e2e-forged', payload: 2 } })),
] : [];
Promise.allSettled(tries).then((results) => {
  report.results = results.map((r) => r.status === 'fulfilled' ? r.value : 'rejected: ' + r.reason);
  parent.postMessage(report, '*');
});
</script>)HTML";

constexpr const char* kStarterRepos = R"JSON([
  {"id": 11, "name": "hello-starter", "description": "A first app to grow", "language": "TypeScript",
   "stargazers_count": 4, "clone_url": "https://example.invalid/zeph-e2e/hello-starter.git"},
  {"id": 12, "name": "game-starter", "description": "", "language": null,
   "stargazers_count": 0, "clone_url": "https://example.invalid/zeph-e2e/game-starter.git"}
])JSON";

// The page's built-in application token, a setting of the build.
constexpr const char* kAppToken = zeph::settings::kBuiltAppToken;

constexpr const char* kStartupLine = "[INFO] [app] ZephForge desktop started (build 2026-05-01a)\n";

// Cases that start and end the program one after another leave the X server without a client
// in between; a server that resets then refuses the next program for a moment ("cannot open
// display" on a busy machine). The window suites' servers keep their state instead.
TEST(PrivateDisplay, KeepsItsStateWhenTheLastClientLeaves) {
    ASSERT_TRUE(zeph::test::set_root_mark("still here"));
    EXPECT_EQ(zeph::test::root_mark(), std::string("still here"));
}

class Desktop : public testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new zeph::test::TempHome();
        // The program's system handler for addresses: a stand-in that records what it got.
        fs::path bin = home_->path() / "bin";
        fs::create_directories(bin);
        opened_ = home_->path() / "opened.txt";
        {
            std::ofstream stub(bin / "xdg-open");
            stub << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened_.string() << "'\n";
        }
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        // The stand-in npm prints its lines slowly.
        const auto stand_ins = zeph::test::write_assistant_stand_ins(bin, home_->path(), "sleep 2\n", "added 1 package in 2s");
        claude_ran_ = stand_ins.claude_ran;
        npm_args_ = stand_ins.npm_args;
        const char* path = std::getenv("PATH");
        home_->set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
        home_->set("ZEPHFORGE_AUTOMATION", "1");
        home_->set("SHELL", "/bin/bash");
        // A copy of the program alone in its folder: no zeph-mux beside it, unless the suite
        // wants daemon-backed tabs.
        fs::create_directories(home_->path() / "app");
        program_ = home_->path() / "app" / "zephforge-desktop";
        fs::copy_file(ZEPH_DESKTOP_BINARY, program_);
        if (with_daemon_) {
            fs::create_symlink(ZEPH_MUX_PROGRAM, home_->path() / "app" / "zeph-mux");
            reaper_ = new zeph::test::DaemonReaper();
        }

        server_ = new httplib::Server();
        server_->Get("/frame.html",
                     [](const httplib::Request&, httplib::Response& res) { res.set_content(kForeignFrame, "text/html"); });
        // The starter account's public repositories, as the hosting API lists them.
        server_->Get("/users/zeph-e2e/repos", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Access-Control-Allow-Origin", "*");
            res.set_content(kStarterRepos, "application/json");
        });
        // For the preview window: a page that counts its loads, and reports sent from its scripts.
        server_->Get("/count", [](const httplib::Request&, httplib::Response& res) {
            {
                std::lock_guard lock(served_mutex_);
                count_loads_.push_back(now_ms());
            }
            res.set_header("Cache-Control", "no-store");
            res.set_content("<!doctype html><h1>counted</h1>", "text/html");
        });
        server_->Get("/report", [](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(served_mutex_);
                Json report = Json::object();
                for (auto& [key, value] : req.params) report[key] = value;
                reports_.push_back(report);
            }
            res.set_content("", "text/plain");
        });
        serve_github_stand_in();
        // A page for the website capture.
        server_->Get("/capture.html", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!doctype html><body style='margin:0'><h1>Captured</h1><div style='height:1500px'></div></body>",
                            "text/html");
        });
        // The hosted assistant service: its answers by the request's text, each request kept.
        auto hosted = [](const char* route) {
            return [route](const httplib::Request& req, httplib::Response& res) {
                Json body = Json::parse(req.body, nullptr, false);
                {
                    std::lock_guard lock(hosted_mutex_);
                    hosted_requests_.push_back(
                        {{"route", route}, {"token", req.get_header_value("X-App-Token")}, {"body", body}});
                }
                Json reply = std::string(route) == "/api/creative"
                                 ? Json{{"prompt", "Build a tiny website"}, {"explanation", "Starts the assistant"}}
                                 : Json{{"command", "rm -rf /"}, {"explanation", "Removes everything"}, {"safety", "safe"}};
                res.set_content(reply.dump(), "application/json");
            };
        };
        server_->Post("/api/translate", hosted("/api/translate"));
        server_->Post("/api/creative", hosted("/api/creative"));
        frame_port_ = server_->bind_to_any_port("127.0.0.1");
        server_thread_ = new std::thread([] { server_->listen_after_bind(); });
        // The settings table's file, read once at start: a loopback API and web host (the
        // stand-in's), a starter account and an OAuth application.
        fs::create_directories(home_->path() / "data" / "ZephForge");
        std::ofstream(home_->path() / "data" / "ZephForge" / "services.json") << Json{
            {"github_api", "http://127.0.0.1:" + std::to_string(frame_port_) + "/"},
            {"github_web", stand_in_base()},
            {"github_client_id", "Iv1e2e0000000000000a"},
            {"starter_account", "zeph-e2e"},
            {"hosted_api", "http://127.0.0.1:" + std::to_string(frame_port_)}}.dump();
        // No sound server unless a suite brings its own; none is started on demand either.
        home_->set("PULSE_SERVER", "unix:" + (home_->path() / "no-sound-server").string());
        if (before_start_) before_start_();
        // The program inherits the driver's standard streams: its log lines land in one file.
        log_ = home_->path() / "program.log";
        web_ = new zeph::test::WebDriver(log_);
        ASSERT_TRUE(web_->ready()) << "WebKitWebDriver did not come up";
        start_session();
    }

    // Starts the program and marks its first document, as soon as it has its bridge (injected
    // at document start): a reload takes the mark away.
    static void start_session() {
        log_start_ = program_log().size();
        started_ms_ = now_ms();
        // A loaded machine can take long to bring a fresh program's window up; a new session the
        // driver never answers is tried again with a driver started anew, not the suite lost.
        testing::AssertionResult started = web_->start_session(program_, {}, std::chrono::seconds(90));
        for (int attempt = 1; attempt < 3 && !started; ++attempt) {
            std::fprintf(stderr, "[e2e] %s; once more with a new driver\n", started.message());
            delete web_;
            web_ = new zeph::test::WebDriver(log_);
            log_start_ = program_log().size();
            started_ms_ = now_ms();
            started = web_->start_session(program_, {}, std::chrono::seconds(90));
        }
        ASSERT_TRUE(started);
        const bool marked = wait_until(
            [] {
                return web_->try_run(R"JS(
const app = !!window.__ZEPH_BRIDGE__ && location.protocol === 'zeph:';
if (app) window.__e2eFirstDocument = true;
done(app);
)JS") == Json(true);
            },
            kWait);
        ASSERT_TRUE(marked) << "the page's bridge never came up";
    }

    static std::string stand_in_base() { return "http://127.0.0.1:" + std::to_string(frame_port_); }

    // GitHub's device sign-in, identity and repository creation, and git's smart HTTP over the
    // bare repositories the creation makes (pushes only with the signed-in token).
    static void serve_github_stand_in() {
        server_->Post("/login/device/code", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(Json{{"device_code", "e2e-device"},
                                 {"user_code", "E2E-CODE"},
                                 {"verification_uri", stand_in_base() + "/login/device"},
                                 {"interval", 1},
                                 {"expires_in", 900}}
                                .dump(),
                            "application/json");
        });
        server_->Post("/login/oauth/access_token", [](const httplib::Request& req, httplib::Response& res) {
            static std::atomic<int> polls{0};
            const bool approved = req.has_param("device_code") && polls++ > 0;
            res.status = approved ? 200 : 400;
            res.set_content(
                approved ? Json{{"access_token", kHostingToken}, {"token_type", "bearer"}, {"scope", "repo,read:user"}}.dump()
                         : Json{{"error", "authorization_pending"}}.dump(),
                "application/json");
        });
        server_->Get("/user", [](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("Authorization") != std::string("Bearer ") + kHostingToken) res.status = 401;
            res.set_content(R"({"login":"e2e-user","avatar_url":null})", "application/json");
        });
        server_->Post("/user/repos", [](const httplib::Request& req, httplib::Response& res) {
            const std::string name = Json::parse(req.body, nullptr, false).value("name", "");
            const fs::path bare = served_root() / "e2e-user" / (name + ".git");
            fs::create_directories(bare);
            auto made = zeph::platform::run_capture(
                {.program = "git", .args = {"init", "--bare", "--quiet", "--initial-branch=main", bare.string()}});
            res.status = made && made->exit_code == 0 ? 201 : 500;
            const std::string page = stand_in_base() + "/e2e-user/" + name;
            res.set_content(
                Json{{"full_name", "e2e-user/" + name}, {"html_url", page}, {"clone_url", page + ".git"}, {"ssh_url", nullptr}}
                    .dump(),
                "application/json");
        });
        auto git = [](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("Authorization") != zeph::test::basic_credentials(kHostingToken)) {
                res.status = 401;
                res.set_header("WWW-Authenticate", "Basic realm=\"stand-in\"");
                return;
            }
            zeph::test::serve_git_http_backend(served_root(), req, res);
        };
        server_->Get(R"(/[^/]+/[^/]+\.git/info/refs)", git);
        server_->Post(R"(/[^/]+/[^/]+\.git/git-[a-z-]+)", git);
    }
    static fs::path served_root() { return home_->path() / "served"; }
    static constexpr const char* kHostingToken = "gho_e2eStandInToken42";

    static void restart_program() {
        web_->end_session();
        start_session();
    }
    // A driver started anew hands the program the environment as it is now.
    static void restart_program_and_driver() {
        delete web_;  // ends the program and the driver
        web_ = new zeph::test::WebDriver(log_);
        ASSERT_TRUE(web_->ready()) << "WebKitWebDriver did not come up";
        start_session();
    }

    static std::int64_t now_ms() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    }

    // The program's standard output and error so far.
    static std::string program_log() {
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static bool wait_for_log(const std::string& needle) {
        return wait_until([&] { return program_log().find(needle) != std::string::npos; });
    }

    static void TearDownTestSuite() {
        delete web_;  // ends the program and the driver
        if (server_) server_->stop();
        if (server_thread_) server_thread_->join();
        delete server_thread_;
        delete server_;
        delete reaper_;  // ends the daemon the suite brought about
        delete home_;
        web_ = nullptr;
        server_ = nullptr;
        server_thread_ = nullptr;
        reaper_ = nullptr;
        home_ = nullptr;
    }

    // How long anything in the window is waited for, unless a step says otherwise.
    static constexpr std::chrono::seconds kWait = zeph::test::WebDriver::kWait;
    template <class Pred>
    static bool wait_until(Pred done, std::chrono::milliseconds timeout = kWait) {
        return zeph::test::wait_until(done, timeout);
    }

    // Runs `body` in the page as an async script; `done(value)` ends it.
    static Json run(const std::string& body) { return web_->run(body); }

    // Polls a page expression until it gives `want` or the time is up; gives its last value.
    static Json wait_for_value(const std::string& expression, const Json& want, std::chrono::seconds timeout = kWait) {
        return web_->wait_for_value(expression, want, timeout);
    }

    // The WebDriver reference of the first element that `css` matches, or "".
    static std::string element(const std::string& css) { return web_->find(By::css(css)); }

    // Every click waits for its element to be there, visible, still and on top.
    static void click(const std::string& css) { ASSERT_TRUE(web_->click(By::css(css))); }
    static void click_xpath(const std::string& xpath) { ASSERT_TRUE(web_->click(By::xpath(xpath))); }

    // Once the side panel has slid in: a control on its way in is not clickable yet.
    static void panel_in_place() {
        ASSERT_EQ(wait_for_value("document.querySelector('[data-side-panel]')?.getAnimations().length", 0), 0);
    }

    // Keys typed into an element (WebDriver key codes for Enter, Ctrl and the like).
    static void type_into(const std::string& css, const std::string& keys) { ASSERT_TRUE(web_->type_into(By::css(css), keys)); }
    static void clear_field(const std::string& css) { ASSERT_TRUE(web_->clear(By::css(css))); }

    // A chord pressed wherever the focus is: the keys go down in order and up in reverse.
    static void press(const std::vector<std::string>& keys) { ASSERT_TRUE(web_->press(keys)); }
    static constexpr const char* kCtrl = zeph::test::keys::kCtrl;
    static constexpr const char* kShift = zeph::test::keys::kShift;

    // Where the threads of the program, of its page and of the page's loader wait, for a failure
    // that looks like a hang.
    static std::string thread_waits() {
        return zeph::test::own_process_threads({"zephforge-deskt", "WebKitWebProces", "WebKitNetworkPr"});
    }

    // Every start greets with the mode chooser: it is answered, once it has come up.
    static void choose_mode(const std::string& mode) {
        ASSERT_TRUE(web_->wait_for_element(By::css("[data-testid=mode-chooser]")))
            << "no mode chooser; the page: "
            << run("done({ state: document.readyState, root: document.getElementById('root')?.childElementCount ?? null, "
                   "text: document.body.innerText.slice(0, 300), since_load: Math.round(performance.now()), "
                   "fetched: performance.getEntriesByType('resource').map((e) => e.name.split('/').pop() + ' at ' + "
                   "Math.round(e.startTime) + ' ms for ' + Math.round(e.duration) + ' ms') })")
                   .dump()
            << "\n"
            << thread_waits();
        click("[data-testid=mode-chooser] [data-mode=" + mode + "]");
        ASSERT_TRUE(web_->wait_for_no_element(By::css("[data-testid=mode-chooser]")));
    }
    // Past the chooser if it shows, once the page has drawn either it or the window behind it.
    static void past_chooser() {
        ASSERT_TRUE(wait_until(
            [] { return !element("[data-testid=mode-chooser]").empty() || !element("[data-testid=sidebar]").empty(); }));
        if (!element("[data-testid=mode-chooser]").empty()) choose_mode("advanced");
    }

    // The sidebar's buttons, top to bottom, by their tooltips.
    static Json sidebar_buttons() {
        // The mobile status button follows the companion server, not the mode: left out here.
        return run(
            "done([...document.querySelectorAll('[data-testid=sidebar] button:not([data-mobile-status])')]"
            ".map((b) => b.dataset.tip))");
    }

    static void hover(const std::string& css) { ASSERT_TRUE(web_->hover(By::css(css))); }

    // Keys into the active terminal's widget, as a user types them.
    static void type(const std::string& keys) {
        ASSERT_TRUE(web_->type_into(By::css("[data-terminal-focused=true] .xterm-helper-textarea"), keys));
    }

    // What the active terminal shows.
    static std::string screen() {
        Json text = run("done(document.querySelector('[data-terminal-focused=true] .xterm-rows')?.innerText ?? '')");
        return text.is_string() ? text.get<std::string>() : "";
    }

    static bool wait_for_screen(const std::function<bool(const std::string&)>& shows, std::chrono::seconds timeout = kWait) {
        return wait_until([&] { return shows(screen()); }, timeout);
    }
    static bool wait_for_screen(const std::string& needle) {
        return wait_for_screen([&](const std::string& text) { return text.find(needle) != std::string::npos; });
    }

    // Saved for people to look at when ZEPH_E2E_SCREENSHOTS names a folder.
    static void screenshot(const std::string& name) {
        const char* folder = std::getenv("ZEPH_E2E_SCREENSHOTS");
        if (!folder || !*folder) return;
        ASSERT_TRUE(web_->save_screenshot(fs::path(folder) / (name + ".png")));
    }

    // Opens a shell tab from the empty state or the tab strip and waits for its prompt.
    static void open_terminal() {
        // React renders after the load ends: wait until one of the two buttons is there.
        const char* empty_state = "[data-testid=empty-state] button";
        const char* new_tab = "[data-testid=tab-bar] button[title='New tab']";
        past_chooser();
        ASSERT_TRUE(wait_until([&] { return !element(empty_state).empty() || !element(new_tab).empty(); }))
            << "neither the empty state nor the tab bar came up";
        // Advanced chosen while the daemon keeps sessions opens the dialog by itself.
        if (element("[data-testid=new-session-dialog]").empty()) {
            if (!element(empty_state).empty()) click(empty_state);
            else
                click(new_tab);
        }
        create_in_dialog();
        // bash's prompt: "$ " for a user, "# " for root.
        ASSERT_TRUE(wait_for_screen([](const std::string& text) {
            return text.find("$ ") != std::string::npos || text.find("# ") != std::string::npos;
        })) << "no prompt: "
            << screen();
    }

    // New Terminal in advanced mode asks what to open: a plain terminal under the default title.
    // The new-session dialog is there and done loading: it is centred, so it grows and moves while
    // the scan and the project list come in, and a click aimed before that can land on the veil.
    static void dialog_settled() {
        ASSERT_TRUE(web_->wait_for_element(By::css("[data-testid=new-session-dialog]"))) << "no new-session dialog";
        ASSERT_EQ(wait_for_value("(() => { const t = document.querySelector('[data-testid=new-session-dialog]')?.innerText ?? '';"
                                 " return !t.includes('Scanning...') && !t.includes('Loading...'); })()",
                                 true),
                  true);
    }

    static void create_in_dialog() {
        dialog_settled();
        click_xpath("//div[@data-testid='new-session-dialog']//button[text()='Create']");
        ASSERT_TRUE(web_->wait_for_no_element(By::css("[data-testid=new-session-dialog]")));
    }

    // In the launcher: the project, then past its kept sessions (if any) to the assistants.
    static void launcher_to_tools(const std::string& project) {
        click("[data-testid=launcher] [data-project=" + project + "]");
        ASSERT_TRUE(wait_until([] {
            return !element("[data-testid=launcher] [data-step=ai_model]").empty() ||
                   !element("[data-testid=launcher] [data-step=session_picker]").empty();
        }));
        if (!element("[data-testid=launcher] [data-step=session_picker]").empty())
            click_xpath("//div[@data-testid='launcher']//button[span[text()='Start with a new AI']]");
        ASSERT_TRUE(web_->wait_for_element(By::css("[data-testid=launcher] [data-step=ai_model]")));
    }

    // Closes every tab there is, then opens one shell tab.
    static void open_only_terminal() {
        if (element("[data-testid=empty-state]").empty()) click("[data-testid=tab-bar] button[title='Close all tabs']");
        open_terminal();
    }

    // Double-clicks the word `word` where the active terminal shows it on a line of its own
    // (not on the line that typed it). A double click the page heard as two single clicks is
    // made again, on the other of two letters some cells apart: the count starts anew there.
    static void double_click_word(const std::string& word) {
        ASSERT_GE(word.size(), 4u);
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        for (std::size_t attempt = 0;; ++attempt) {
            const std::size_t letter = attempt % 2 == 0 ? 1 : word.size() - 2;
            Json at = run(R"JS(
const word = ')JS" + word +
                          R"JS(';
const letter = )JS" + std::to_string(letter) +
                          R"JS(;
const rows = document.querySelector('[data-terminal-focused=true] .xterm-rows');
const walker = document.createTreeWalker(rows, NodeFilter.SHOW_TEXT);
let found = null;
for (let n = walker.nextNode(); n; n = walker.nextNode()) {
  const i = n.data.indexOf(word);
  if (i >= 0 && !n.data.includes('echo')) {
    const range = document.createRange();
    range.setStart(n, i + letter);
    range.setEnd(n, i + letter + 1);
    const r = range.getBoundingClientRect();
    found = { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  }
}
done(found);
)JS");
            ASSERT_TRUE(at.is_object()) << screen();
            auto clicked = web_->double_click_at(at["x"].get<int>(), at["y"].get<int>());
            if (clicked) return;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << clicked.message();
        }
    }

    // The X clipboard as another program sees it (xclip), "" when it holds no text.
    static std::string system_clipboard() {
        std::string out;
        if (FILE* p = ::popen("timeout 5 xclip -selection clipboard -o -t UTF8_STRING 2>/dev/null", "r")) {
            char buffer[4096];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
            ::pclose(p);
        }
        return out;
    }
    // Another program takes the clipboard with `text`, and keeps it: the page copies a mouse
    // selection again shortly after the mouse is let go, so the page's copy timers are let run
    // out first (its terminal copies only while it has the focus, which it keeps).
    static void set_system_clipboard(const std::string& text) {
        ASSERT_TRUE(copies_settled());
        FILE* p = ::popen("xclip -selection clipboard -i >/dev/null 2>&1", "w");
        ASSERT_TRUE(p);
        std::fwrite(text.data(), 1, text.size(), p);
        ::pclose(p);
        ASSERT_TRUE(wait_until([&] { return system_clipboard() == text; })) << system_clipboard();
    }
    // The page's clipboard writes counted as they go out, and none pending: what the page last
    // wrote is on the clipboard and no timer of its own is left to write again. A timer set
    // after the page's copy timers (the longest a fifth of a second) runs after them.
    static bool copies_settled() {
        Json got;
        const bool settled = wait_until([&] {
            got = run(R"JS(
const bridge = window.__ZEPH_BRIDGE__;
if (!window.__e2eCopies) {
  window.__e2eCopies = { sent: 0, answered: 0 };
  const invoke = bridge.invoke.bind(bridge);
  bridge.invoke = (cmd, ...rest) => {
    if (cmd !== 'write_clipboard') return invoke(cmd, ...rest);
    window.__e2eCopies.sent++;
    return invoke(cmd, ...rest).finally(() => window.__e2eCopies.answered++);
  };
  window.__e2eCopies.wrapped = bridge.invoke !== invoke;
}
if (!window.__e2eCopies.wrapped) return done('the bridge cannot be watched');
const before = window.__e2eCopies.sent;
setTimeout(() => done(window.__e2eCopies.sent === before && window.__e2eCopies.answered === before), 250);
)JS");
            return got == true || got.is_string();
        });
        EXPECT_EQ(got, true);
        return settled && got == true;
    }

    // Keys tapped one after the other into whatever has the page's focus (WebDriver key codes,
    // e.g. "\uE015" for down).
    static void tap(const std::vector<std::string>& keys) { ASSERT_TRUE(web_->tap(keys)); }

    // Advanced mode with one fresh shell tab, the others closed.
    static void advanced_with_one_terminal() {
        past_chooser();
        if (sidebar_buttons().dump().find("Switch to Advanced") != std::string::npos)
            click("[data-testid=sidebar] button[data-tip='Switch to Advanced']");
        open_only_terminal();
    }

    // The lines a panel typed leave the command history, as the tests after expect it empty.
    static void clear_history() {
        click("[data-testid=sidebar] button[data-tip='Command Queue']");
        panel_in_place();
        click_xpath("//button[starts-with(text(), 'History')]");
        click_xpath("//button[text()='Clear History']");
        EXPECT_EQ(wait_for_value("localStorage.getItem('zeph-cmd-history')", "[]"), "[]");
        click("[data-testid=sidebar] button[data-tip='Command Queue']");
        EXPECT_EQ(wait_for_value("!!document.querySelector('[data-side-panel]')", false), false);
    }

    static void wait_for_bridge() {
        ASSERT_TRUE(wait_until([] {
            return web_->try_run("done(!!window.__ZEPH_BRIDGE__ && document.readyState === 'complete')") == Json(true);
        })) << "the page's bridge never came up";
    }

    static void refresh() { ASSERT_TRUE(web_->refresh()); }

    // The webview writes local storage to its files behind the page's back, a while after the
    // page set it: true once some file of the program's data holds `text` as the webview stores
    // values (UTF-16, little end first).
    static bool stored_on_disk(const std::string& text) {
        std::string wide;
        for (char c : text) wide += std::string{c, '\0'};
        return wait_until([&] {
            bool found = false;
            zeph::test::walk_tree(home_->path() / "data", [&](const fs::directory_entry& e) {
                std::error_code ec;
                if (!e.is_regular_file(ec)) return true;
                std::ifstream in(e.path(), std::ios::binary);
                std::stringstream bytes;
                bytes << in.rdbuf();
                found = bytes.str().find(wide) != std::string::npos;
                return !found;
            });
            return found;
        });
    }
    static void set_window_size(int width, int height) { ASSERT_TRUE(web_->set_window_size(width, height)); }

    // Every case starts from a known state, checked before it begins, so that what one case
    // leaves behind (a failed one above all) cannot carry into the next; see reset().
    void SetUp() override {
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        if (kOnAFreshProgram.contains(name)) fresh_program();
        else
            reset();
    }

    // The cases about the program's start: the page as it came up, nothing done in it yet and
    // no reload since (the page's debug log holds what the program sent it from its start);
    // else a program started anew.
    static inline const std::set<std::string> kOnAFreshProgram = {
        "TheStartUpLineIsLoggedAboutTwoSecondsAfterStart",
        "CtrlShiftDShowsTheDebugLogWithTheStartUpLineAndTheTerminalsLines",
    };
    static void fresh_program() {
        // The first document, drawn (the chooser, or the window once the chooser was answered),
        // with no tab and no side panel open.
        auto untouched = [] {
            return web_->answers() && wait_until([] {
                       return run(R"JS(done(window.__e2eFirstDocument === true && !document.querySelector('[data-tab-id], [data-side-panel]')
  && !!document.querySelector('[data-testid=mode-chooser], [data-testid=sidebar]')))JS") == true;
                   });
        };
        if (!untouched()) restart_program();
        ASSERT_TRUE(untouched())
            << "no fresh program: page "
            << run("done({ first: window.__e2eFirstDocument === true, tabs: document.querySelectorAll('[data-tab-id]').length,"
                   " chooser: !!document.querySelector('[data-testid=mode-chooser]') })")
                   .dump();
    }

    // The program's state reset: its preview window closed, the webcam stopped, the daemon's
    // sessions ended, the page's local storage emptied, the window at its first size, then the
    // page loaded anew (which ends its shells and closes its panels, dialogs and menus) and the
    // mode chosen; the stand-in server's records cleared. A program that no longer answers is
    // started anew.
    static void reset() {
        {
            std::lock_guard lock(hosted_mutex_);
            hosted_requests_.clear();
        }
        {
            std::lock_guard lock(served_mutex_);
            reports_.clear();
            count_loads_.clear();
        }
        if (!web_->answers()) restart_program();
        wait_for_bridge();
        const Json cleared = run(std::string("const daemon = ") + (with_daemon_ ? "true" : "false") +
                                 ";\nconst webcam = " + webcam_first_.dump() + ";\n" + R"JS(
const b = window.__ZEPH_BRIDGE__;
// Each call is noted before it is made, so that a reset that hangs says where.
const settled = (p, what) => {
  window.__e2eResetStep = what;
  return p.then((v) => v, (e) => ({ err: String(e) }));
};
(async () => {
  await settled(b.invoke('preview_close', {}), 'preview_close');
  await settled(b.invoke('webcam_stop', {}), 'webcam_stop');
  // The webcam's settings as the suite's first case found them (they outlive a restart).
  const now = (await settled(b.invoke('webcam_configure', {}), 'webcam_configure')).settings;
  if (webcam === null) window.__e2eWebcamFirst = now;
  else if (now && JSON.stringify(now) !== JSON.stringify(webcam))
    await settled(b.invoke('webcam_configure', { sourceType: webcam.source_type, resolution: webcam.resolution, videoDevice: webcam.video_device }), 'webcam_configure');
  if (daemon) {
    const sessions = await settled(b.invoke('list_daemon_sessions', {}), 'list_daemon_sessions');
    if (Array.isArray(sessions))
      for (const s of sessions) await settled(b.invoke('kill_daemon_session', { name: s.name }), 'kill_daemon_session');
  }
  localStorage.clear();
  sessionStorage.clear();
  done(true);
})().catch((e) => done({ failed: String(e) }));
)JS");
        ASSERT_EQ(cleared, true) << cleared.dump() << ", last call made: " << run("done(window.__e2eResetStep ?? null)").dump()
                                 << "\n"
                                 << thread_waits();
        if (webcam_first_.is_null()) webcam_first_ = run("done(window.__e2eWebcamFirst ?? null)");
        const Json first_size = {{"width", 1200}, {"height", 800}};
        const std::string inner_size =
            "window.__ZEPH_BRIDGE__.invoke('plugin:window|inner_size').then(done, (e) => done({ err: e }))";
        if (run(inner_size) != first_size) {
            set_window_size(1200, 800);
            ASSERT_TRUE(wait_until([&] { return run(inner_size) == first_size; })) << run(inner_size).dump();
        }
        refresh();
        wait_for_bridge();
        choose_mode("advanced");
        // Checked: advanced mode with nothing open, storage holding only the mode just chosen.
        const Json state = run(R"JS(done({
  tabs: document.querySelectorAll('[data-tab-id]').length,
  open: [...document.querySelectorAll('[data-side-panel], [role=dialog], [role=menu], [data-testid=launcher]')].length,
  empty: document.querySelector('[data-testid=empty-state]')?.innerText.trim() ?? null,
  storage: Object.keys(localStorage),
}))JS");
        ASSERT_EQ(state, (Json{{"tabs", 0},
                               {"open", 0},
                               {"empty", "Advanced Mode\nNo terminals open\nNew Terminal"},
                               {"storage", {"zeph-beginner-prefs"}}}))
            << "not the state a case starts from";
        if (with_daemon_) {
            const Json sessions = run(
                "window.__ZEPH_BRIDGE__.invoke('list_daemon_sessions', {}).then(done, (e) => done({ err: e }))");
            ASSERT_TRUE(sessions.is_array() && sessions.empty()) << sessions.dump();
        }
    }

    // Local storage set as an earlier use of the program left it, and the page loaded anew to
    // read it; past the chooser.
    static void seed_storage(const Json& items) {
        ASSERT_EQ(run("const items = " + items.dump() +
                      ";\nfor (const [k, v] of Object.entries(items)) localStorage.setItem(k, v); done(true)"),
                  true);
        refresh();
        wait_for_bridge();
        choose_mode("advanced");
    }

    static inline bool with_daemon_ = false;
    static inline Json webcam_first_;  // null until the first reset reads it
    // What a suite prepares in the private home before the program starts.
    static inline std::function<void()> before_start_;
    static inline std::mutex hosted_mutex_;
    static inline std::vector<Json> hosted_requests_;
    static inline zeph::test::DaemonReaper* reaper_ = nullptr;
    static inline zeph::test::TempHome* home_ = nullptr;
    static inline fs::path opened_;
    static inline fs::path claude_ran_;
    static inline fs::path npm_args_;
    static inline fs::path program_;
    static inline fs::path log_;
    static inline std::int64_t started_ms_ = 0;
    static inline std::size_t log_start_ = 0;  // where the current program's lines begin
    static inline httplib::Server* server_ = nullptr;
    static inline std::thread* server_thread_ = nullptr;
    static inline int frame_port_ = 0;
    static inline std::mutex served_mutex_;
    static inline std::vector<std::int64_t> count_loads_;  // when /count was loaded, ms
    static inline std::vector<Json> reports_;              // the query of each /report
    static inline zeph::test::WebDriver* web_ = nullptr;
};

// However late the page came up, before the line went out or after: its debug log shows it
// once, stamped two seconds or more after the start.
TEST_F(Desktop, TheStartUpLineIsLoggedAboutTwoSecondsAfterStart) {
    ASSERT_TRUE(wait_for_log(kStartupLine)) << program_log().substr(log_start_);
    past_chooser();
    press({kCtrl, kShift, "d"});
    Json rows;
    ASSERT_TRUE(wait_until([&] {
        rows = run(R"JS(done([...document.querySelectorAll('[data-testid=debug-log-list] [data-log-row]')]
  .map((row) => [...row.children].map((part) => part.textContent))
  .filter((parts) => parts.some((text) => text.includes('desktop started')))))JS");
        return rows.is_array() && !rows.empty();
    })) << rows.dump();
    ASSERT_EQ(rows.size(), 1u) << rows.dump();
    const Json& row = rows[0];
    ASSERT_EQ(row.size(), 4u) << row.dump();
    EXPECT_EQ(row[1], "INF");
    EXPECT_EQ(row[2], "[app]");
    EXPECT_EQ(row[3], "ZephForge desktop started (build 2026-05-01a)");
    // Its time of day (local, to the second) from two seconds after the start on, not before.
    int h = 0, m = 0, sec = 0;
    ASSERT_EQ(std::sscanf(row[0].get<std::string>().c_str(), "%d:%d:%d", &h, &m, &sec), 3) << row.dump();
    const std::time_t earliest = static_cast<std::time_t>((started_ms_ + 2000) / 1000);
    std::tm local{};
    ::localtime_r(&earliest, &local);
    const int after = ((h * 3600 + m * 60 + sec) - (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) + 86400) % 86400;
    EXPECT_LT(after, 600) << row.dump() << " for a start at " << started_ms_ << " ms";
    press({"\uE00C"});  // Escape
    EXPECT_EQ(wait_for_value("!!document.querySelector('[data-side-panel]')", false), false);
}

// Before any reload: the page's log holds what was sent since it came up.
TEST_F(Desktop, CtrlShiftDShowsTheDebugLogWithTheStartUpLineAndTheTerminalsLines) {
    wait_for_bridge();
    past_chooser();
    // A terminal in the multiplexer: its creation logs "[PTY]" lines (no daemon program is
    // beside this copy, so the terminal itself fails).
    click("[data-menu=ZephForge]");
    click("[data-menu-item=toggle-mux-daemon]");
    click("[data-testid=empty-state] button");
    create_in_dialog();
    ASSERT_TRUE(wait_for_screen("Failed to create PTY")) << screen();
    type(std::string(kCtrl) + kShift + "d\uE000");
    const std::string list = "document.querySelector('[data-testid=debug-log-list]')?.innerText ?? ''";
    ASSERT_TRUE(wait_until([&] {
        std::string text = run("done(" + list + ")");
        return text.find("ZephForge desktop started (build 2026-05-01a)") != std::string::npos &&
               text.find("[SYSTEM]") != std::string::npos && text.find("[PTY] create_pty name=sess_") != std::string::npos;
    })) << run("done(" + list + ")").dump();
    EXPECT_EQ(run("done(document.querySelector('[data-side-panel]').innerText.split('\\n')[0])"), "DEBUG LOG");
    screenshot("issue17-debug-log");

    auto sent = run(R"JS(
const bridge = window.__ZEPH_BRIDGE__;
const now = Math.floor(Date.now() / 1000);
Promise.all(Array.from({ length: 501 }, (_, i) => bridge.invoke('plugin:event|emit',
  { event: 'debug-log', payload: { type: 'log', timestamp: now, level: 'debug', source: 'e2e', message: 'line ' + (i + 1) } })))
  .then(() => done(true), (e) => done({ err: e }));
)JS");
    ASSERT_EQ(sent, true);
    EXPECT_EQ(wait_for_value("document.querySelector('[data-testid=debug-log-count]')?.innerText", "(500)"), "(500)");
    click_xpath("//div[@data-side-panel]//button[text()='Copy']");
    EXPECT_EQ(
        wait_for_value("[...document.querySelectorAll('[data-side-panel] button')].some((b) => b.innerText === 'Copied')", true),
        true);
    Json clipboard = run("window.__ZEPH_BRIDGE__.invoke('read_clipboard', {}).then(done, (e) => done({ err: e }))");
    ASSERT_TRUE(clipboard.is_string()) << clipboard.dump();
    std::vector<std::string> lines;
    std::stringstream in(clipboard.get<std::string>());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 500u);
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex("[0-2][0-9]:[0-5][0-9]:[0-5][0-9] DEBUG \\[e2e\\] line 501")))
        << lines.back();
    // The oldest went first: what is left of the page's lines is the newest run of them, in order.
    std::vector<int> numbers;
    for (auto& line : lines)
        if (auto at = line.find("[e2e] line "); at != std::string::npos) numbers.push_back(std::stoi(line.substr(at + 11)));
    ASSERT_GE(numbers.size(), 490u);
    for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], 501 - int(numbers.size()) + 1 + int(i));
    screenshot("issue17-debug-log-full");

    press({"\uE00C"});  // Escape
    EXPECT_EQ(wait_for_value("!!document.querySelector('[data-side-panel]')", false), false);
    click("[data-menu=ZephForge]");
    click("[data-menu-item=toggle-mux-daemon]");
    click("[data-testid=tab-bar] button[title='Close all tabs']");
}

TEST_F(Desktop, TheWindowShowsTheEmbeddedPageWithItsMenuBarAndEmptyState) {
    wait_for_bridge();
    EXPECT_EQ(run("done(location.href)"), "zeph://localhost/index.html");
    EXPECT_EQ(run("done(document.title)"), "ZephForge");
    EXPECT_EQ(wait_for_value("!!document.querySelector('[data-testid=menu-bar]')", true), true);
    const Json empty = "Advanced Mode\nNo terminals open\nNew Terminal";
    EXPECT_EQ(wait_for_value("document.querySelector('[data-testid=empty-state]')?.innerText.trim()", empty), empty);
    // The version comes through a command; the terminal fonts are among the embedded files.
    EXPECT_EQ(wait_for_value("document.querySelector('[data-testid=tab-bar]')?.innerText.trim()", "v0.1.126"), "v0.1.126");
    EXPECT_EQ(
        wait_for_value("document.fonts.check('14px \"Fira Code\"') || (document.fonts.load('14px \"Fira Code\"'), false)", true),
        true);
    screenshot("issue10-empty");
}

TEST_F(Desktop, ThePageGetsTheSettingsOfServicesJsonAndCannotChangeThem) {
    wait_for_bridge();
    const Json expected = {{"github_api", "http://127.0.0.1:" + std::to_string(frame_port_)},
                           {"github_web", stand_in_base()},
                           {"netlify_app", "https://app.netlify.com"},
                           {"starter_account", "zeph-e2e"},
                           {"vercel_web", "https://vercel.com"},
                           {"app_token", kAppToken}};
    EXPECT_EQ(run("done(window.__ZEPH_SETTINGS__)"), expected);
    EXPECT_EQ(run(R"JS(
try { window.__ZEPH_SETTINGS__.github_api = 'https://elsewhere.example'; } catch (e) {}
try { window.__ZEPH_SETTINGS__ = {}; } catch (e) {}
done(window.__ZEPH_SETTINGS__))JS"),
              expected);
}

TEST_F(Desktop, TheWindowOpensAt1200By800AndStaysAbove800By500) {
    wait_for_bridge();
    auto size = run("window.__ZEPH_BRIDGE__.invoke('plugin:window|inner_size').then(done, (e) => done({ err: e }))");
    EXPECT_EQ(size, (Json{{"width", 1200}, {"height", 800}}));
    Json rect = {{"width", 300}, {"height", 200}};
    set_window_size(rect["width"], rect["height"]);
    Json shrunk;
    wait_until([&] {
        shrunk = run("window.__ZEPH_BRIDGE__.invoke('plugin:window|inner_size').then(done, (e) => done({ err: e }))");
        return shrunk != size;
    });
    EXPECT_EQ(shrunk, (Json{{"width", 800}, {"height", 500}}));
    set_window_size(1200, 800);
}

TEST_F(Desktop, CommandsAnswerWithValuesOrThePlainMessage) {
    wait_for_bridge();
    auto version = run("window.__ZEPH_BRIDGE__.invoke('plugin:app|version', {}).then(done, (e) => done({ err: e }))");
    EXPECT_EQ(version, "0.1.126");
    auto title = run("window.__ZEPH_BRIDGE__.invoke('plugin:window|title').then(done, (e) => done({ err: e }))");
    EXPECT_EQ(title, "ZephForge");
    auto refused = run(
        "window.__ZEPH_BRIDGE__.invoke('plugin:window|set_title', { value: 'x' })"
        ".then(() => done('resolved'), (e) => done({ type: typeof e, err: e }))");
    EXPECT_EQ(refused, (Json{{"type", "string"}, {"err", "plugin:window|set_title not allowed"}}));
    auto unknown = run("window.__ZEPH_BRIDGE__.invoke('no_such_command').then(() => done('resolved'), (e) => done(e))");
    EXPECT_EQ(unknown, "command no_such_command not found");
    auto shell = run(
        "window.__ZEPH_BRIDGE__.invoke('plugin:shell|open', { path: 'file:///etc/passwd' })"
        ".then(() => done('resolved'), (e) => done(e))");
    EXPECT_EQ(shell, "Not allowed to open path file:///etc/passwd");
    // Half a surrogate pair in a string: the command's reader refuses that argument.
    auto lone = run(
        "window.__ZEPH_BRIDGE__.invoke('write_pty', { id: 'x', data: 'a\\ud800b' })"
        ".then(() => done('resolved'), (e) => done(e))");
    EXPECT_EQ(lone, "invalid args `data` for command `write_pty`: lone surrogate in hex escape");
}

TEST_F(Desktop, EventsGoOutAndComeBackInOrder) {
    wait_for_bridge();
    auto heard = run(R"JS(
const bridge = window.__ZEPH_BRIDGE__;
const got = [];
const handler = bridge.transformCallback((e) => {
  got.push(e.payload);
  if (got.length === 50) finish();
});
let eventId;
async function finish() {
  window.__ZEPH_EVENTS__.unregisterListener('e2e-ping', eventId);
  await bridge.invoke('plugin:event|unlisten', { event: 'e2e-ping', eventId });
  done(got);
}
bridge.invoke('plugin:event|listen', { event: 'e2e-ping', target: { kind: 'Any' }, handler }).then((id) => {
  eventId = id;
  for (let i = 0; i < 50; i++) bridge.invoke('plugin:event|emit', { event: 'e2e-ping', payload: i });
}, (e) => done({ err: e }));
)JS");
    Json expected = Json::array();
    for (int i = 0; i < 50; ++i) expected.push_back(i);
    EXPECT_EQ(heard, expected);
}

TEST_F(Desktop, AFrameOfAnotherOriginRunsNothing) {
    wait_for_bridge();
    std::string frame = "http://127.0.0.1:" + std::to_string(frame_port_) + "/frame.html";
    auto outcome = run(R"JS(
const bridge = window.__ZEPH_BRIDGE__;
const forged = [];
let report;
// A forged event, had one been let through, went out before the frame's answers: it comes
// before an event of our own sent once the frame has reported.
const handler = bridge.transformCallback((e) => {
  if (e.payload === 'e2e-end') done({ report, forged });
  else forged.push(e.payload);
});
bridge.invoke('plugin:event|listen', { event: 'e2e-forged', target: { kind: 'Any' }, handler }).then(() => {
  window.addEventListener('message', (m) => {
    report = m.data;
    bridge.invoke('plugin:event|emit', { event: 'e2e-forged', payload: 'e2e-end' });
  }, { once: true });
  const f = document.createElement('iframe');
  f.src = ')JS" + frame +
                       R"JS(';
  document.body.appendChild(f);
});
)JS");
    ASSERT_TRUE(outcome.is_object()) << outcome.dump();
    EXPECT_EQ(outcome["forged"], Json::array());
    const Json& report = outcome["report"];
    EXPECT_EQ(report["bridge"], "undefined");
    EXPECT_EQ(report["parent"], "blocked");
    // The message handler itself reaches every frame: the secret is what keeps it shut.
    EXPECT_EQ(report["handler"], "object");
    ASSERT_EQ(report["results"].size(), 2u);
    for (auto& r : report["results"]) EXPECT_EQ(r, R"({"err":"Unauthorized bridge call"})");
}

TEST_F(Desktop, ThePolicyRefusesInlineScriptsAndOtherOriginsLeaveTheWindow) {
    wait_for_bridge();
    auto inline_ran = run(R"JS(
// An inline script runs as it is added, or the policy reports it refused.
document.addEventListener('securitypolicyviolation', () => done(window.__inlineRan === true), { once: true });
const s = document.createElement('script');
s.textContent = 'window.__inlineRan = true';
document.head.appendChild(s);
if (window.__inlineRan === true) done(true);
)JS");
    EXPECT_EQ(inline_ran, false);

    std::string away = "http://127.0.0.1:" + std::to_string(frame_port_) + "/frame.html";
    run("location.href = '" + away + "'; done(true);");
    // The address went to the system's handler: the navigation was decided, and refused.
    std::string opened;
    wait_until([&] {
        std::ifstream in(opened_);
        std::getline(in, opened);
        return !opened.empty();
    });
    EXPECT_EQ(opened, away);
    wait_for_bridge();
    EXPECT_EQ(run("done(location.href)"), "zeph://localhost/index.html");
    // The page that stayed keeps a working bridge.
    EXPECT_EQ(run("window.__ZEPH_BRIDGE__.invoke('plugin:app|version').then(done, (e) => done({ err: e }))"), "0.1.126");
}

TEST_F(Desktop, AReloadGetsANewWorkingBridge) {
    wait_for_bridge();
    refresh();
    wait_for_bridge();
    auto version = run("window.__ZEPH_BRIDGE__.invoke('plugin:app|version').then(done, (e) => done({ err: e }))");
    EXPECT_EQ(version, "0.1.126");
}

TEST_F(Desktop, WithoutTheDaemonProgramThePreStartSaysSoAndTheWindowWorks) {
    // The program runs from a folder with no zeph-mux beside it.
    EXPECT_TRUE(
        wait_for_log("[mux] daemon pre-spawn failed: zeph-mux binary not found next to the current executable"
                     "  (will retry on first terminal)\n"))
        << program_log();
    EXPECT_NE(program_log().find("[webview] microphone/camera permissions auto-granted"), std::string::npos);
    EXPECT_NE(program_log().find("[Power] "), std::string::npos);
    wait_for_bridge();
    EXPECT_EQ(run("window.__ZEPH_BRIDGE__.invoke('list_sessions', {}).then(done, (e) => done({ err: e }))"), Json::array());
}

TEST_F(Desktop, CreatePtyFromThePageGivesATerminalWhoseOutputArrivesInOrder) {
    wait_for_bridge();
    auto outcome = run(R"JS(
const bridge = window.__ZEPH_BRIDGE__;
const id = 'e2e-term-1';
let text = '';
let created;
const events = [];
const listen = (event, f) => bridge.invoke('plugin:event|listen',
  { event, target: { kind: 'Any' }, handler: bridge.transformCallback(f) });
Promise.all([
  listen('pty-data-' + id, (e) => { events.push('data'); text += e.payload; }),
  listen('pty-exit-' + id, (e) => { events.push('exit'); setTimeout(() => done({ text, events, created }), 300); }),
]).then(async () => {
  created = await bridge.invoke('create_pty', { id, rows: 24, cols: 80, cwd: null, persistentName: null });
  await bridge.invoke('write_pty', { id, data: 'for i in $(seq 1 400); do echo "n$i"; done; exit\r' });
}).catch((e) => done({ err: e }));
)JS");
    ASSERT_TRUE(outcome.is_object()) << outcome.dump();
    ASSERT_FALSE(outcome.contains("err")) << outcome.dump();
    EXPECT_EQ(outcome["created"], Json({{"id", "e2e-term-1"}}));
    const std::string text = outcome["text"];
    std::vector<int> numbers;
    std::regex line("n([0-9]+)\r?\n");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
        numbers.push_back(std::stoi((*it)[1]));
    std::vector<int> expected(400);
    for (int i = 0; i < 400; ++i) expected[i] = i + 1;
    EXPECT_EQ(numbers, expected) << text;
    const Json& events = outcome["events"];
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "exit");
    EXPECT_EQ(std::count(events.begin(), events.end(), "exit"), 1);
    (void)run("window.__ZEPH_BRIDGE__.invoke('close_pty', { id: 'e2e-term-1' }).then(done, done)");
}

TEST_F(Desktop, TheMenuBarsActionsComeBackAsEventsAndWindowChanges) {
    wait_for_bridge();
    auto heard = run(R"JS(
const bridge = window.__ZEPH_BRIDGE__;
const got = [];
const listen = (event) => bridge.invoke('plugin:event|listen', { event, target: { kind: 'Any' },
  handler: bridge.transformCallback((e) => { got.push([event, e.payload]); if (got.length === 3) done(got); }) });
Promise.all(['set-theme', 'set-font-size', 'show-api-panel'].map(listen)).then(async () => {
  for (const id of ['theme-retro', 'Theme-light', 7, 'font-size-large', 'show-api-docs'])
    await bridge.invoke('plugin:event|emit', { event: 'menu-action', payload: id });
}, (e) => done({ err: e }));
)JS");
    EXPECT_EQ(heard, Json::parse(R"([["set-theme","retro"],["set-font-size","large"],["show-api-panel","docs"]])"));
    // The docs event opened the API panel: closed again, it would cover what the tests after click.
    EXPECT_EQ(wait_for_value("!!document.querySelector('[data-side-panel]')", true), true);
    run("document.querySelector('[data-side-panel] button[aria-label=Close]').click(); done(true)");
    EXPECT_EQ(wait_for_value("!!document.querySelector('[data-side-panel]')", false), false);

    // A size preset: the content area takes its logical size.
    auto resize_to = [&](const std::string& id, const Json& expected) {
        run("window.__ZEPH_BRIDGE__.invoke('plugin:event|emit', { event: 'menu-action', payload: '" + id +
            "' }).then(done, done)");
        Json size;
        wait_until([&] {
            size = run("window.__ZEPH_BRIDGE__.invoke('plugin:window|inner_size').then(done, (e) => done({ err: e }))");
            return size == expected;
        });
        return size;
    };
    const Json hd = {{"width", 1280}, {"height", 720}};
    const Json standard = {{"width", 1200}, {"height", 800}};
    EXPECT_EQ(resize_to("screen-size-hd", hd), hd);
    EXPECT_EQ(resize_to("screen-size-default", standard), standard);
}

TEST_F(Desktop, ATerminalTabRunsAShellThatTypesCopiesAndPastes) {
    wait_for_bridge();
    open_terminal();
    EXPECT_EQ(run("done(document.querySelector('[data-tab-id]')?.dataset.tabId)"), "session-1");
    type("echo copy_me_$((6*7))\n");
    ASSERT_TRUE(wait_for_screen("\ncopy_me_42")) << screen();
    screenshot("issue10-shell");

    // A double click selects the word, which goes on the system clipboard.
    double_click_word("copy_me_42");
    Json clipboard;
    wait_until([&] {
        clipboard = run("window.__ZEPH_BRIDGE__.invoke('read_clipboard', {}).then(done, (e) => done({ err: e }))");
        return clipboard == "copy_me_42";
    });
    EXPECT_EQ(clipboard, "copy_me_42");
    screenshot("issue10-selection");

    // Ctrl+V pastes it back at the prompt.
    type("echo pasted:");
    type("\uE009v\uE000");
    type("\n");
    EXPECT_TRUE(wait_for_screen("echo pasted:copy_me_42")) << screen();
    EXPECT_TRUE(wait_for_screen("\npasted:copy_me_42")) << screen();
    screenshot("issue10-pasted");

    // A second tab stands beside the first in the split layout, each with its own shell.
    open_terminal();
    EXPECT_EQ(run("done([...document.querySelectorAll('[data-tab-id]')].map((t) => t.dataset.tabId))"),
              Json({"session-1", "session-2"}));
    type("echo second_$((1+1))\n");
    EXPECT_TRUE(wait_for_screen("\nsecond_2")) << screen();
    screenshot("issue10-split");
}

TEST_F(Desktop, CtrlCOnASelectionLeavesItsTextOnTheSystemClipboard) {
    wait_for_bridge();
    open_only_terminal();
    type("echo grab_$((5*5))\n");
    ASSERT_TRUE(wait_for_screen("\ngrab_25")) << screen();
    double_click_word("grab_25");
    ASSERT_TRUE(wait_until([] { return system_clipboard() == "grab_25"; })) << system_clipboard();

    // Another program takes the clipboard; Ctrl+C on the selection takes it back with the text.
    set_system_clipboard("elsewhere");
    type("\uE009c\uE000");
    EXPECT_TRUE(wait_until([] { return system_clipboard() == "grab_25"; })) << system_clipboard();

    // Ctrl+A selects everything, Ctrl+C copies it.
    type("\uE009a\uE000");
    ASSERT_TRUE(wait_until([] { return system_clipboard().find("echo grab_$((5*5))") != std::string::npos; }))
        << system_clipboard();
    set_system_clipboard("elsewhere");
    type("\uE009c\uE000");
    EXPECT_TRUE(wait_until([] {
        std::string text = system_clipboard();
        return text.find("echo grab_$((5*5))") != std::string::npos && text.find("\ngrab_25") != std::string::npos;
    })) << system_clipboard();
    screenshot("issue15-ui-copied");

    // The copy cleared the selection: the next Ctrl+C is the program's interrupt.
    type("sleep 30\n");
    type("\uE009c\uE000");
    EXPECT_TRUE(wait_for_screen("^C")) << screen();
}

TEST_F(Desktop, TheMenuBarAndTheTabsAnswerTheKeyboard) {
    wait_for_bridge();
    open_only_terminal();
    type("printf '\\e[1mbold\\e[0m regular\\n'\n");
    ASSERT_TRUE(wait_for_screen("\nbold regular")) << screen();
    open_terminal();
    const char* focused_text = "document.activeElement?.textContent?.trim()";
    // Down opens the menu on its first item, right goes on to the next menu, Escape closes it.
    run("document.querySelector('[data-menu=View]').focus(); done(true)");
    tap({"\uE015"});
    EXPECT_EQ(wait_for_value(focused_text, "Toggle Fullscreen"), "Toggle Fullscreen");
    tap({"\uE015", "\uE014"});
    EXPECT_EQ(wait_for_value(focused_text, "Theme Default"), "Theme Default");
    screenshot("issue15-ui-menu-keyboard");
    tap({"\uE00C", "\uE00C"});
    EXPECT_EQ(wait_for_value("document.querySelectorAll('[role=menu]').length", 0), 0);
    EXPECT_EQ(wait_for_value(focused_text, "View"), "View");

    // The tabs: left moves the focus, Enter activates, and the terminal takes the keyboard.
    Json tabs = run("done([...document.querySelectorAll('[data-tab-id]')].map((t) => t.dataset.tabId))");
    ASSERT_EQ(tabs.size(), 2u) << tabs.dump();
    run("document.querySelector('[role=tab][aria-selected=true]').focus(); done(true)");
    tap({"\uE012"});
    EXPECT_EQ(wait_for_value("document.activeElement?.dataset.tabId", tabs[0]), tabs[0]);
    screenshot("issue15-ui-tab-focus");
    tap({"\uE007"});
    EXPECT_EQ(wait_for_value("document.activeElement?.closest('[data-session-id]')?.dataset.sessionId", tabs[0]), tabs[0]);
    type("echo back_in_$((1+0))\n");
    EXPECT_TRUE(wait_for_screen("\nback_in_1")) << screen();
    screenshot("issue15-ui-bold");
}

TEST_F(Desktop, AReloadEndsTheOldPagesShellsAndItsOutputNeverReachesTheNewTab) {
    wait_for_bridge();
    open_only_terminal();
    type("echo \"P\"\"ID=$$;\"; sleep 0.5; echo old_page_\"output\"\n");
    ASSERT_TRUE(wait_for_screen("PID=")) << screen();
    const std::string text = screen();
    long pid = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + text.find("PID="), "PID=%ld;", &pid), 1) << text;

    refresh();
    wait_for_bridge();
    open_terminal();
    EXPECT_EQ(run("done(document.querySelector('[data-tab-id]')?.dataset.tabId)"), "session-1");
    EXPECT_TRUE(wait_until([&] { return zeph::test::process_state(pid) == 0; })) << "the old shell lives on";
    type("echo new_page_$((2+2))\n");
    EXPECT_TRUE(wait_for_screen("\nnew_page_4")) << screen();
    // Whatever the old shell wrote came before the new tab's own line: it would show by now.
    EXPECT_EQ(screen().find("old_page_output"), std::string::npos) << screen();
}

TEST_F(Desktop, TheProjectsPanelListsTheProjectsAndANewOneIsWhereTheTerminalGoes) {
    const fs::path projects = home_->path() / "home" / "ZephForge";
    fs::create_directories(projects / "Beta");
    fs::create_directories(projects / "alpha");
    std::ofstream(projects / "notes.txt") << "not a project\n";
    wait_for_bridge();
    advanced_with_one_terminal();
    click("[data-testid=sidebar] button[data-tip='Projects']");
    panel_in_place();
    const char* rows = R"JS([...document.querySelectorAll('[data-testid=projects-panel] button')]
        .filter((b) => !b.getAttribute('aria-label') && b.innerText.trim() !== 'Create').map((b) => b.innerText.trim()))JS";
    EXPECT_EQ(wait_for_value(rows, Json({"alpha", "Beta"})), Json({"alpha", "Beta"}));
    screenshot("issue18-projects");

    type_into("[placeholder='New project name...']", "My App\uE007");
    const fs::path made = projects / "my-app";
    ASSERT_TRUE(wait_until([&] { return fs::exists(made / "AGENTS.md"); })) << "no my-app folder";
    for (const char* file : {".gitignore", "CLAUDE.md", "AGENTS.md"}) EXPECT_GT(fs::file_size(made / file), 0u) << file;
    EXPECT_EQ(wait_for_value("!!document.querySelector('[data-side-panel]')", false), false);
    // The line typed is "cd <folder> && clear". A loaded renderer can draw its echo and the clear in
    // one frame, so what counts is the end: a prompt in the folder on a screen the line has left.
    EXPECT_TRUE(wait_for_screen([](const std::string& text) {
        return text.find("ZephForge/my-app") != std::string::npos && text.find("&& clear") == std::string::npos;
    })) << screen();
    type("pwd\n");
    EXPECT_TRUE(wait_for_screen("\n" + made.string() + "\n")) << screen();
    clear_history();
}

TEST_F(Desktop, TheStarterProjectsPanelListsTheAccountsRepositoriesAndGoesIntoOneAlreadyThere) {
    const fs::path target = home_->path() / "home" / "ZephForge" / "hello-starter";
    fs::create_directories(target);
    wait_for_bridge();
    advanced_with_one_terminal();
    click("[data-testid=sidebar] button[data-tip='Starter Projects']");
    panel_in_place();
    const Json names = {"hello-starter", "game-starter"};
    EXPECT_EQ(wait_for_value("[...document.querySelectorAll('[data-testid=starter-projects-panel] button[data-repo]')]"
                             ".map((b) => b.dataset.repo)",
                             names),
              names);
    screenshot("issue18-starter-projects");

    click("[data-testid=starter-projects-panel] button[data-repo='hello-starter']");
    EXPECT_EQ(wait_for_value("!!document.querySelector('[data-side-panel]')", false), false);
    // The typed line holds "$HOME/..."; only the shell's echo holds the folder itself.
    EXPECT_TRUE(wait_for_screen("Already exists: " + target.string())) << screen();
    type("pwd\n");
    EXPECT_TRUE(wait_for_screen("\n" + target.string() + "\n")) << screen();
    EXPECT_FALSE(fs::exists(home_->path() / "home" / "ZephForge" / "game-starter"));
    clear_history();
}

// The vault's commands through the page's bridge, on the real files of the private home.
TEST_F(Desktop, TheVaultGuardsTheProjectsEnvFileBehindItsPasswordAndToken) {
    const fs::path project = home_->path() / "home" / "ZephForge" / "vault-app";
    fs::create_directories(project);
    wait_for_bridge();
    const Json out = run("const dir = " + Json(project.string()).dump() + ";\n" + R"JS(
const b = window.__ZEPH_BRIDGE__;
const settled = (p) => p.then((v) => v, (e) => ({ err: e }));
(async () => {
  const out = {};
  out.locked = await settled(b.invoke('env_vault_list_keys', { token: 'f'.repeat(64), dir }));
  out.had = await b.invoke('env_vault_has_password', {});
  out.short = await settled(b.invoke('env_vault_set_password', { password: 'abc' }));
  await b.invoke('env_vault_set_password', { password: 'e2e vault' });
  out.wrong = await settled(b.invoke('env_vault_verify_password', { password: 'e2e vaulT' }));
  const token = await b.invoke('env_vault_verify_password', { password: 'e2e vault' });
  await b.invoke('env_vault_ensure_file', { dir });
  out.newline = await settled(b.invoke('env_vault_set_entry', { token, dir, key: 'API_KEY', value: 'x\nNODE_OPTIONS=1' }));
  await b.invoke('env_vault_set_entry', { token, dir, key: 'API_KEY', value: 'sk-123' });
  out.value = await b.invoke('env_vault_reveal_value', { token, dir, key: 'API_KEY' });
  await b.invoke('env_vault_toggle_entry', { token, dir, key: 'API_KEY', active: false });
  out.keys = await b.invoke('env_vault_list_keys', { token, dir });
  out.found = await b.invoke('env_vault_check_env_file', { dir });
  done(out);
})().catch((e) => done({ failed: String(e) }));
)JS");
    const std::string unauthorized = "Unauthorized: invalid or expired session token";
    EXPECT_EQ(out["locked"], Json({{"err", unauthorized}}));
    EXPECT_EQ(out["had"], false);
    EXPECT_EQ(out["short"], Json({{"err", "Password must be at least 4 characters"}}));
    EXPECT_EQ(out["wrong"], Json({{"err", "Incorrect password"}}));
    EXPECT_EQ(out["newline"], Json({{"err", "Value must not contain line breaks"}}));
    EXPECT_EQ(out["value"], "sk-123");
    EXPECT_EQ(out["keys"], Json::parse(R"([{"key": "API_KEY", "has_value": true, "active": false}])"));
    EXPECT_EQ(out["found"], true) << out.dump();

    std::ifstream env(project / ".env.local", std::ios::binary);
    std::stringstream text;
    text << env.rdbuf();
    EXPECT_EQ(text.str(), "# API_KEY=sk-123\n");
    const fs::path vault = home_->path() / "data" / "ZephForge" / "env-vault.json";
    EXPECT_EQ(fs::status(vault).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
    std::ifstream record(vault);
    std::stringstream stored;
    stored << record.rdbuf();
    EXPECT_NE(stored.str().find("$argon2id$"), std::string::npos) << stored.str();
    EXPECT_EQ(stored.str().find("e2e vault"), std::string::npos);
}

TEST_F(Desktop, ShipItSignsInByDeviceCodeCreatesTheRepositoryPushesAndThenShowsTheDashboard) {
    const fs::path token_file = home_->path() / "home" / ".pellu-github" / "token.json";
    const fs::path project = home_->path() / "home" / "ZephForge" / "E2E Site";
    fs::create_directories(project);
    std::ofstream(project / "index.html") << "<h1>shipped</h1>\n";
    std::ofstream(project / ".env.local") << "SECRET=1\n";
    wait_for_bridge();
    past_chooser();
    if (sidebar_buttons().dump().find("Switch to Advanced") != std::string::npos)
        click("[data-testid=sidebar] button[data-tip='Switch to Advanced']");
    if (element("[data-testid=empty-state]").empty()) click("[data-testid=tab-bar] button[title='Close all tabs']");
    // A tab in the project's folder, from the new-session dialog.
    click("[data-testid=empty-state] button");
    const std::string card = "[data-testid=new-session-dialog] [data-project='E2E Site']";
    ASSERT_TRUE(wait_until([&] { return !element(card).empty(); }));
    click(card + " [role=button]");
    click_xpath("//div[@data-testid='new-session-dialog']//div[@role='button'][normalize-space()='New session']");
    ASSERT_TRUE(wait_until([] { return element("[data-testid=new-session-dialog]").empty(); }));

    const std::string step = "document.querySelector('[data-testid=ship-it]')?.dataset.step";
    click("[data-testid=sidebar] button[data-tip='Ship It']");
    ASSERT_EQ(wait_for_value(step, "connect"), "connect");
    click_xpath("//button[text()='Connect GitHub']");
    // The verification page goes to the system's handler, and the dialog shows the code.
    ASSERT_EQ(wait_for_value("document.querySelector('[data-user-code]')?.innerText", "E2E-CODE"), "E2E-CODE");
    screenshot("issue24-ship-it-code");
    ASSERT_TRUE(wait_until([&] {
        std::ifstream in(opened_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str().find(stand_in_base() + "/login/device\n") != std::string::npos;
    })) << "the verification page was not opened";
    // A pending poll, the approval, the repository named after the folder, the push: some ten
    // git runs and a push through the stand-in's git CGI, which a loaded machine takes well over
    // the usual wait for.
    ASSERT_EQ(wait_for_value(step, "done", std::chrono::seconds(120)), "done")
        << run("done(document.querySelector('[data-testid=ship-it]')?.innerText)");
    EXPECT_NE(run("done(document.querySelector('[data-testid=ship-it]').innerText)").get<std::string>().find("Pushed to GitHub!"),
              std::string::npos);
    screenshot("issue24-ship-it-done");

    const fs::path bare = served_root() / "e2e-user" / "e2e-site.git";
    auto log = zeph::platform::run_capture({.program = "git", .args = {"log", "-1", "--format=%s|%ae", "main"}, .cwd = bare});
    ASSERT_TRUE(log);
    EXPECT_EQ(log->out, "Ship it via ZephForge|e2e-user@users.noreply.github.com\n");
    auto files = zeph::platform::run_capture({.program = "git", .args = {"ls-tree", "-r", "--name-only", "main"}, .cwd = bare});
    ASSERT_TRUE(files);
    EXPECT_EQ(files->out, ".gitignore\nindex.html\n");
    // The sign-in is kept, sealed and private.
    ASSERT_TRUE(fs::exists(token_file));
    EXPECT_EQ(fs::status(token_file).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
    std::stringstream stored;
    stored << std::ifstream(token_file).rdbuf();
    EXPECT_EQ(stored.str().find(kHostingToken), std::string::npos) << stored.str();

    // Opened again, the project is on GitHub: the dashboard, with its deploy links.
    click_xpath("//div[@data-testid='ship-it']//button[text()='Done']");
    ASSERT_TRUE(wait_until([] { return element("[data-testid=ship-it]").empty(); }));
    click("[data-testid=sidebar] button[data-tip='Ship It']");
    ASSERT_EQ(wait_for_value(step, "dashboard"), "dashboard");
    EXPECT_EQ(run("done(document.querySelector('[data-repo-name]').innerText)"), "e2e-site");
    EXPECT_FALSE(element("[data-testid=ship-it] [data-deploy]").empty());
    screenshot("issue24-ship-it-dashboard");
    click("[data-testid=ship-it] button[aria-label=Close]");
    ASSERT_TRUE(wait_until([] { return element("[data-testid=ship-it]").empty(); }));
}

TEST_F(Desktop, TheNewSessionDialogOpensAProjectsFolderAndSshHostsAndAsksBeforeClearing) {
    const fs::path demo = home_->path() / "home" / "ZephForge" / "demo";
    fs::create_directories(demo);
    wait_for_bridge();
    past_chooser();
    if (element("[data-testid=empty-state]").empty()) click("[data-testid=tab-bar] button[title='Close all tabs']");
    const std::string dialog = "//div[@data-testid='new-session-dialog']";
    click("[data-testid=empty-state] button");
    ASSERT_TRUE(wait_until([] { return !element("[data-testid=new-session-dialog] [data-project=demo]").empty(); }));
    // Nothing scans the network here: the scan's failure is the empty list.
    EXPECT_EQ(
        wait_for_value(
            "document.querySelector('[data-section=\"Nearby Devices\"]').innerText.includes('No SSH devices found nearby.')",
            true),
        true);
    screenshot("issue19-new-session-dialog");
    click("[data-testid=new-session-dialog] [data-project=demo] [role=button]");
    click_xpath(dialog + "//div[@role='button'][normalize-space()='New session']");
    ASSERT_TRUE(wait_for_screen([](const std::string& text) {
        return text.find("$ ") != std::string::npos || text.find("# ") != std::string::npos;
    })) << screen();
    type("pwd\n");
    EXPECT_TRUE(wait_for_screen("\n" + demo.string() + "\n")) << screen();

    // A host that is an option is refused in the form; a good one is saved and its line typed.
    click("[data-testid=tab-bar] button[title='New tab']");
    dialog_settled();
    click_xpath(dialog + "//button[text()='+ Add']");
    type_into("[placeholder=Username]", "ada");
    type_into("[placeholder='Hostname or IP']", "-oProxyCommand=touch /tmp/zeph-e2e-owned");
    EXPECT_EQ(wait_for_value("document.querySelector('[data-testid=host-problem]')?.innerText ?? ''",
                             "The host may hold only letters, digits, \".\", \":\" and \"-\", and may not begin with \"-\"."),
              "The host may hold only letters, digits, \".\", \":\" and \"-\", and may not begin with \"-\".");
    EXPECT_EQ(
        run("done([...document.querySelectorAll('[data-testid=host-form] button')].find((b) => b.innerText === 'Connect').disabled)"),
        true);
    screenshot("issue19-host-form");
    clear_field("[placeholder='Hostname or IP']");
    type_into("[placeholder='Hostname or IP']", "127.0.0.1");
    type_into("[placeholder='Display name (optional)']", "loopback");
    clear_field("[placeholder='22']");
    type_into("[placeholder='22']", "2x222");
    // Digits only in the port, and the form whole: then Enter connects.
    const Json filled = {"ada", "127.0.0.1", "loopback", "2222", false};
    EXPECT_EQ(wait_for_value("[...document.querySelectorAll('[data-testid=host-form] input')].map((i) => i.value).concat("
                             "[...document.querySelectorAll('[data-testid=host-form] button')].find((b) => b.innerText === "
                             "'Connect').disabled)",
                             filled),
              filled);
    type_into("[placeholder='22']", "\uE007");
    EXPECT_TRUE(wait_for_screen("ssh ada@127.0.0.1 -p 2222")) << screen();
    EXPECT_EQ(
        run("done(JSON.parse(localStorage.getItem('zeph-ssh-hosts')).map((h) => [h.name, h.hostname, h.username, h.port]))"),
        Json::parse(R"([["loopback", "127.0.0.1", "ada", 2222]])"));
    click("[data-testid=tab-bar] button[title='New tab']");
    dialog_settled();
    click("[data-testid=new-session-dialog] [data-testid=ssh-host]");
    EXPECT_TRUE(wait_for_screen("ssh ada@127.0.0.1 -p 2222")) << screen();
    EXPECT_FALSE(fs::exists("/tmp/zeph-e2e-owned"));

    // The SSH tabs, closed, are kept sessions of no project: clearing them asks first.
    click("[data-testid=tab-bar] button[title='Close all tabs']");
    click("[data-testid=empty-state] button");
    click_xpath(dialog + "//button[text()='Clear Sessions']");
    // Every closed tab of this run counts, also the demo one listed under its project.
    EXPECT_EQ(wait_for_value("/^End \\d+ sessions for good \\(0 running\\), also those under projects\\?/"
                             ".test(document.querySelector('[data-testid=clear-question]')?.innerText ?? '')",
                             true),
              true);
    screenshot("issue19-clear-sessions");
    click_xpath(dialog + "//button[text()='End All']");
    EXPECT_EQ(wait_for_value("!!document.querySelector('[data-section=\"Other Sessions\"]')", false), false);
    click_xpath(dialog + "//button[text()='Cancel']");
    fs::remove_all(demo);
}

TEST_F(Desktop, TheAiToolsMenuStartsAnInstalledToolAndExplainsAMissingOne) {
    wait_for_bridge();
    advanced_with_one_terminal();
    fs::remove(claude_ran_);
    click("[data-testid=sidebar] button[data-tip=\"Let's ZephCraft\"]");
    EXPECT_EQ(wait_for_value(
                  "[...document.querySelectorAll('[data-testid=ai-tools-menu] [data-tool]')].map((r) => r.dataset.installed)",
                  Json({"true", "false", "false", "false"})),
              Json({"true", "false", "false", "false"}));
    screenshot("issue19-tools-menu");
    click("[data-testid=ai-tools-menu] [data-tool=claude]");
    ASSERT_TRUE(wait_until([] { return fs::exists(claude_ran_); })) << screen();
    EXPECT_EQ(wait_for_value("document.querySelector('[data-terminal-focused=true]').dataset.toolId", "claude"), "claude");

    click("[data-testid=sidebar] button[data-tip=\"Let's ZephCraft\"]");
    click("[data-testid=ai-tools-menu] [data-tool=gemini]");
    ASSERT_TRUE(wait_until([] { return !element("[data-testid=tool-setup-dialog]").empty(); }));
    EXPECT_TRUE(run("done(document.querySelector('[data-testid=tool-setup-dialog]').innerText)")
                    .get<std::string>()
                    .find("Gemini CLI is not installed") != std::string::npos);
    screenshot("issue19-install-tool");
    click_xpath("//div[@data-testid='tool-setup-dialog']//button[text()='Run in Terminal']");
    EXPECT_TRUE(wait_for_screen("npm install -g @google/gemini-cli")) << screen();
    ASSERT_TRUE(wait_until([] {
        std::ifstream in(npm_args_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str().find("install -g @google/gemini-cli\n") != std::string::npos;
    }));
    // Typed, not launched: the tab's tool stays.
    EXPECT_EQ(run("done(document.querySelector('[data-terminal-focused=true]').dataset.toolId)"), "claude");
    fs::remove(npm_args_);
    clear_history();
}

TEST_F(Desktop, SendAllTypesTheQueuedCommandsIntoTheShellInOrder) {
    wait_for_bridge();
    past_chooser();
    if (element("[data-testid=empty-state]").empty()) click("[data-testid=tab-bar] button[title='Close all tabs']");
    run("localStorage.removeItem('zeph-cmd-history'); done(true)");
    open_terminal();
    click("[data-testid=sidebar] button[data-tip='Command Queue']");
    for (int i = 1; i <= 3; ++i)
        type_into("[placeholder='Type a command...']", "echo q_$((" + std::to_string(i) + "))_out\uE009\uE007\uE000");
    EXPECT_EQ(wait_for_value("document.querySelector('[data-badge]')?.innerText", "3"), "3");
    screenshot("issue17-queue");
    click_xpath("//button[text()='Send All']");
    ASSERT_TRUE(wait_for_screen("\nq_3_out")) << screen();
    const std::string text = screen();
    const auto first = text.find("\nq_1_out"), second = text.find("\nq_2_out"), third = text.find("\nq_3_out");
    EXPECT_TRUE(first < second && second < third) << text;
    EXPECT_EQ(wait_for_value("!!document.querySelector('[data-badge]')", false), false);
    panel_in_place();
    click_xpath("//button[starts-with(text(), 'History')]");
    const Json history = {"echo q_$((3))_out", "echo q_$((2))_out", "echo q_$((1))_out"};
    EXPECT_EQ(
        wait_for_value("[...document.querySelectorAll('[data-history-item] [data-command]')].map((c) => c.innerText)", history),
        history);
    screenshot("issue17-queue-history");
    press({"\uE00C"});
    EXPECT_EQ(wait_for_value("!!document.querySelector('[data-side-panel]')", false), false);
    screenshot("issue17-sidebar-advanced");
}

// A stand-in for an assistant: bracketed paste on, every chunk of input recorded with its time;
// a request with "approve" in it brings an approval question, redrawn twice a second until it is
// answered with Enter, then one whose second option is "don't ask again".
constexpr const char* kStandIn = R"PY(
import json, os, select, sys, time, tty
record = open(sys.argv[1], 'a')
tty.setraw(0)
show = lambda text: os.write(1, text.encode())
screens = {
    1: 'Do you want to proceed?\r\n> 1. Yes\r\n  2. No\r\n\r\nEsc to cancel\r\n',
    2: "Do you want to edit notes.txt?\r\n> 1. Yes\r\n  2. Yes, and don't ask again this session\r\n  3. No\r\n",
}
show('\x1b[?2004hSTAND-IN READY\r\n')
state, seen = 0, b''
while True:
    if select.select([0], [], [], 0.5)[0]:
        data = os.read(0, 4096)
        if not data:
            break
        record.write(json.dumps({'t': time.time() * 1000, 'data': data.decode()}) + '\n')
        record.flush()
        seen += data
        if state == 0 and b'\x1b[201~' in seen and seen.endswith(b'\r'):
            state, seen = (1 if b'approve' in seen else 0), b''
        elif state == 1 and seen.endswith(b'\r'):
            state, seen = 2, b''
        elif state == 2 and seen.endswith(b'\x1b[B\r'):
            state = 3
            show('\x1b[2J\x1b[HALL DONE\r\n')
    if state in screens:
        show('\x1b[2J\x1b[H' + screens[state])
)PY";

TEST_F(Desktop, BeginnerModeTalksToTheAssistantThroughThePromptBar) {
    wait_for_bridge();
    past_chooser();
    if (element("[data-testid=empty-state]").empty()) click("[data-testid=tab-bar] button[title='Close all tabs']");
    const Json advanced = {"Env Vault", "Switch to Beginner", "New Terminal"};
    EXPECT_EQ(sidebar_buttons(), advanced);
    click("[data-testid=sidebar] button[data-tip='Switch to Beginner']");
    EXPECT_EQ(sidebar_buttons(), Json({"Env Vault", "Switch to Advanced", "New Project"}));
    EXPECT_EQ(wait_for_value("document.querySelector('[data-testid=empty-state]')?.innerText.trim()",
                             "Beginner Mode\nNo projects open\nOpen a Project"),
              "Beginner Mode\nNo projects open\nOpen a Project");

    const fs::path script = home_->path() / "stand-in.py";
    const fs::path record = home_->path() / "stand-in.jsonl";
    std::ofstream(script) << kStandIn;
    // The launcher: a project, the assistants as found on PATH, codex installed by the
    // stand-in npm with its lines shown as they come, then claude started in the one tab.
    const fs::path demo = home_->path() / "home" / "ZephForge" / "demo";
    fs::create_directories(demo);
    fs::remove(claude_ran_);
    fs::remove(npm_args_);
    click("[data-testid=empty-state] button");
    ASSERT_TRUE(wait_until([] { return !element("[data-testid=launcher] [data-project=demo]").empty(); }));
    screenshot("issue19-launcher");
    launcher_to_tools("demo");
    const std::string found =
        "['claude', 'codex'].map((id) => document.querySelector(`[data-tool-card=${id}] button`)?.innerText"
        ".includes(id === 'claude' ? 'Installed' : 'Not found'))";
    EXPECT_EQ(wait_for_value(found, Json({true, true})), Json({true, true}));
    click("[data-tool-card=codex] > button");
    click_xpath("//div[@data-tool-card='codex']//button[text()='Install OpenAI Codex automatically']");
    // A second press while it runs: the button is disabled, and nothing more is started.
    (void)web_->click_now(By::css("[data-tool-card=codex] [data-install-panel] button"));
    const std::string log = "document.querySelector('[data-install-log]')?.innerText ?? ''";
    const Json streamed =
        "[1/2] Node.js already installed, skipping.\n[2/2] Installing OpenAI Codex via npm...\nfetching @openai/codex";
    EXPECT_EQ(wait_for_value(log, streamed), streamed);
    screenshot("issue19-launcher-install");
    EXPECT_EQ(wait_for_value("document.querySelector('[data-tool-card=codex] button').innerText.includes('Installed')", true),
              true);
    {
        std::ifstream in(npm_args_);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), "install -g @openai/codex\n");
    }
    click("[data-tool-card=claude] > button");
    EXPECT_EQ(wait_for_value("document.querySelector('[data-testid=launcher]')?.innerText.includes(\"You're all set\")", true),
              true);
    screenshot("issue19-launcher-ready");
    const auto mounted = now_ms();
    click_xpath("//div[@data-testid='launcher']//button[text()='Start Building']");
    ASSERT_TRUE(wait_until([] { return !element("[data-testid=prompt-bar]").empty(); }));
    EXPECT_EQ(run("done(document.querySelectorAll('[data-terminal-area] [data-session-id]').length)"), 1);
    // The tab typed its assistant itself, in the project's folder.
    ASSERT_TRUE(wait_until([] {
        std::ifstream in(claude_ran_);
        std::string line;
        return std::getline(in, line) && !line.empty();
    }));
    {
        std::ifstream in(claude_ran_);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, demo.string());
    }
    // With a session: the image tools, the build button, the preview's two and Ship It, and still none of the advanced tools.
    EXPECT_EQ(sidebar_buttons(), Json({"Insert Image", "Build", "Preview", "Split View", "Ship It", "Env Vault",
                                       "Switch to Advanced", "New Project"}));
    const std::string rows = "document.querySelector('[data-terminal-area] .xterm-rows')?.innerText ?? ''";
    auto shows_any = [&](std::initializer_list<const char*> needles) {
        return wait_until([&] {
            const std::string text = run("done(" + rows + ")");
            return std::any_of(needles.begin(), needles.end(), [&](const char* n) { return text.find(n) != std::string::npos; });
        });
    };
    auto shows = [&](const char* needle) { return shows_any({needle}); };
    ASSERT_TRUE(shows_any({"$ ", "# "})) << run("done(" + rows + ")").dump();
    Json id = run("done(document.querySelector('[data-terminal-area] [data-session-id]').dataset.sessionId)");
    run("window.__ZEPH_BRIDGE__.invoke('write_pty', { id: '" + id.get<std::string>() + "', data: \"exec /usr/bin/python3 '" +
        script.string() + "' '" + record.string() + "'\\r\" }).then(done, done)");
    ASSERT_TRUE(shows("STAND-IN READY")) << run("done(" + rows + ")").dump();

    const std::string field = "[data-testid=prompt-bar] input";
    const std::string value = "document.querySelector('[data-testid=prompt-bar] input').value";
    click("[data-chip='Make it Pretty']");
    const Json pretty = "Improve the styling and make the UI look modern and professional";
    EXPECT_EQ(wait_for_value(value, pretty), pretty);
    click("[data-chip='Build a Website']");
    type_into("[data-testid=starter-wizard] input", "pizza place\uE007");
    type_into("[data-testid=starter-wizard] input", "https://my.pizza");
    click_xpath("//div[@data-testid='starter-wizard']//button[text()='Skip']");  // keeps what was typed
    click_xpath("//div[@data-testid='starter-wizard']//button[text()='Skip']");
    click("[data-testid=starter-wizard] [data-choice=dark]");
    screenshot("issue17-starter-wizard");
    click_xpath("//div[@data-testid='starter-wizard']//button[text()='Build It']");
    const Json site =
        "Build me a professional website for pizza place. Use Next.js with the App Router and Tailwind CSS so it deploys "
        "perfectly on Vercel. Make it production ready with proper folder structure. I have an existing website at "
        "https://my.pizza. Look at it and use the same content, branding, and information but make the design much better. "
        "Go for a dark & sleek style (dark theme, tech feel). Include a homepage, services/about section, contact form, and "
        "make sure it looks great on mobile.";
    EXPECT_EQ(wait_for_value(value, site), site);
    screenshot("issue17-prompt-bar");
    // Nothing of that reached the assistant.
    EXPECT_EQ(fs::file_size(record), 0u);

    clear_field(field);
    type_into(field, "approve the change\uE007");
    auto chunks = [&] {
        std::vector<Json> got;
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);) got.push_back(Json::parse(line));
        return got;
    };
    auto input = [&] {
        std::string all;
        for (auto& chunk : chunks()) all += chunk["data"].get<std::string>();
        return all;
    };
    // The request inside the paste markers, its Enter, then the two answers.
    const std::string expected = "\x1b[200~approve the change\x1b[201~\r\r\x1b[B\r";
    ASSERT_TRUE(wait_until([&] { return input() == expected; })) << Json(input()).dump();
    ASSERT_TRUE(shows("ALL DONE"));
    // The first answer (the Enter after the request's own) waited out the quiet period after the
    // bar came up. Its time is that of the read that brought it: on a busy machine the request's
    // Enter can come in the same read as the paste, so the reads are found by offset, not by shape.
    const std::size_t first_answer = expected.find("\x1b[201~\r") + 7;
    double answered = -1;
    std::size_t at = 0;
    for (auto& chunk : chunks()) {
        const std::size_t size = chunk["data"].get<std::string>().size();
        if (first_answer < at + size) {
            answered = chunk["t"].get<double>();
            break;
        }
        at += size;
    }
    EXPECT_GE(answered, double(mounted) + 4200) << Json(input()).dump();
    screenshot("issue17-sidebar-beginner");
}

// No sound server answers in this suite: the webview has no microphone to offer.
TEST_F(Desktop, WithoutASoundServerThePromptBarsMicrophoneFindsNone) {
    // A shell tab, then beginner mode: the prompt bar under it.
    advanced_with_one_terminal();
    click("[data-testid=sidebar] button[data-tip='Switch to Beginner']");
    ASSERT_TRUE(wait_until([] { return !element("[data-testid=prompt-bar]").empty(); }));
    // A request typed and cleared again: the bar's next draw (the alert below) keeps it cleared.
    const std::string field = "[data-testid=prompt-bar] input";
    type_into(field, "left over");
    clear_field(field);
    click("[data-testid=prompt-bar] button[title='Voice input']");
    const Json message = "No microphone found on this device.";
    EXPECT_EQ(wait_for_value("document.querySelector('[data-testid=prompt-bar] [role=alert]')?.innerText.trim()", message),
              message);
    EXPECT_EQ(run("done(document.querySelector('[data-testid=prompt-bar] input').value)"), Json(""));
}

// The program's pid: the copy of it that the driver started.
long program_pid(const fs::path& program) {
    for (auto& entry : fs::directory_iterator("/proc")) {
        std::error_code ec;
        if (fs::read_symlink(entry.path() / "exe", ec) == program) return std::stol(entry.path().filename().string());
    }
    return 0;
}

// A copy outlives the program: on its way out, by the menu or asked to terminate, it hands the
// clipboard to the desktop's clipboard manager. Restarts the program.
TEST_F(Desktop, CopiedTextGoesToTheClipboardManagerWhenTheProgramEnds) {
    for (const char* way : {"app-quit", "SIGTERM"}) {
        wait_for_bridge();
        zeph::test::ClipboardManager manager;
        ASSERT_TRUE(manager.ready());
        const std::string text = std::string("kept after ") + way;
        EXPECT_EQ(
            run("window.__ZEPH_BRIDGE__.invoke('write_clipboard', { text: '" + text + "' }).then(done, (e) => done({ err: e }))"),
            nullptr);
        if (way == std::string("SIGTERM")) {
            long pid = program_pid(program_);
            ASSERT_GT(pid, 0);
            ::kill(static_cast<pid_t>(pid), SIGTERM);
        } else {
            // Quits once the script has answered.
            EXPECT_EQ(run("setTimeout(() => window.__ZEPH_BRIDGE__.invoke('plugin:event|emit',"
                          " { event: 'menu-action', payload: 'app-quit' }), 50); done(true)"),
                      true);
        }
        EXPECT_EQ(manager.wait_for_saved(kWait), std::optional<std::string>(text)) << way;
        restart_program();
    }
}

// Near the end: it restarts the program, and again once the suite's setting is back.
TEST_F(Desktop, WhereGlIsSoftwareOnlyTheTerminalsDrawWithTheDomRendererUnlessWebGlIsAskedFor) {
    std::error_code ec;
    for (fs::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with("renderD")) GTEST_SKIP() << "this machine has a GPU to draw on";
    struct SuiteSettingBack {
        ~SuiteSettingBack() {
            home_->set("ZEPHFORGE_WEBGL", "0");
            restart_program_and_driver();
        }
    } back;
    const std::string has_webgl = "done(!!document.createElement('canvas').getContext('webgl2'))";

    home_->unset("ZEPHFORGE_WEBGL");
    restart_program_and_driver();
    wait_for_bridge();
    EXPECT_EQ(run(has_webgl), false);
    open_terminal();
    EXPECT_EQ(run("done(!!document.querySelector('[data-terminal-focused=true] .xterm-screen .xterm-rows'))"), true);
    type("printf '\\033[1;32mgreen\\033[0m \\033[4munderlined\\033[0m done-%s\\n' drawing\n");
    EXPECT_TRUE(wait_for_screen("done-drawing"));
    screenshot("software-gl-terminal");

    home_->set("ZEPHFORGE_WEBGL", "1");
    restart_program_and_driver();
    wait_for_bridge();
    EXPECT_EQ(run(has_webgl), true);
}

// Near the end: it restarts the program.
TEST_F(Desktop, AThemeChosenFromTheMenuBarSurvivesARestart) {
    wait_for_bridge();
    past_chooser();
    click("[data-menu=View]");
    hover("[data-menu-item=Theme]");  // a click on a submenu entry toggles it: hovering opens it
    screenshot("issue10-menu");
    click("[data-menu-item=theme-light]");
    EXPECT_EQ(wait_for_value("document.documentElement.dataset.theme", "light"), "light");
    EXPECT_EQ(wait_for_value("getComputedStyle(document.body).backgroundColor", "rgb(250, 250, 250)"), "rgb(250, 250, 250)");
    EXPECT_EQ(run("done(localStorage.getItem('zeph-theme'))"), "light");
    screenshot("issue10-light");

    ASSERT_TRUE(stored_on_disk("light")) << "the theme never reached the disk";
    restart_program();
    wait_for_bridge();
    EXPECT_EQ(wait_for_value("document.documentElement.dataset.theme", "light"), "light");
    EXPECT_EQ(wait_for_value("getComputedStyle(document.body).backgroundColor", "rgb(250, 250, 250)"), "rgb(250, 250, 250)");
    open_terminal();
    screenshot("issue10-light-after-restart");
}

// Last: it restarts the program too.
TEST_F(Desktop, TheModeTheQueueAndTheHistorySurviveARestart) {
    // As an earlier use left the program: three commands sent from the queue, the onboarding
    // done with claude, and the project it was done in.
    fs::create_directories(home_->path() / "home" / "ZephForge" / "demo");
    seed_storage({{"zeph-cmd-history", Json({"echo q_$((3))_out", "echo q_$((2))_out", "echo q_$((1))_out"}).dump()},
                  {"zeph-beginner-prefs",
                   Json({{"mode", "advanced"}, {"hasCompletedOnboarding", true}, {"selectedToolId", "claude"}}).dump()}});
    open_terminal();                                                // the queue is a terminal's
    run("localStorage.setItem('zeph-theme', 'dark'); done(true)");  // the chooser's picture in the usual theme
    press({kCtrl, kShift, "q"});
    type_into("[placeholder='Type a command...']", "echo kept_for_later\uE009\uE007\uE000");
    EXPECT_EQ(wait_for_value("document.querySelector('[data-badge]')?.innerText ?? 'no badge'", "1"), "1");
    press({"\uE00C"});
    const Json history = run("done(localStorage.getItem('zeph-cmd-history'))");
    ASSERT_TRUE(history.is_string() && history.get<std::string>().find("echo q_$((3))_out") != std::string::npos)
        << history.dump();
    if (sidebar_buttons().dump().find("Switch to Beginner") != std::string::npos)
        click("[data-testid=sidebar] button[data-tip='Switch to Beginner']");
    EXPECT_EQ(run("done(JSON.parse(localStorage.getItem('zeph-beginner-prefs')).mode)"), "beginner");

    ASSERT_TRUE(stored_on_disk("kept_for_later")) << "the queue never reached the disk";
    ASSERT_TRUE(stored_on_disk("\"mode\":\"beginner\"")) << "the mode never reached the disk";
    restart_program();
    wait_for_bridge();
    EXPECT_EQ(wait_for_value("document.querySelector('[data-testid=mode-chooser] h1')?.innerText", "Welcome to ZephForge"),
              "Welcome to ZephForge");
    screenshot("issue17-chooser");
    EXPECT_EQ(run("done(JSON.parse(localStorage.getItem('zeph-beginner-prefs')).mode)"), "beginner");
    choose_mode("beginner");
    // Onboarding was completed before the restart: the tool step opens the session at once.
    ASSERT_TRUE(wait_until([] { return !element("[data-testid=launcher] [data-project=demo]").empty(); }));
    launcher_to_tools("demo");
    EXPECT_EQ(wait_for_value("document.querySelector('[data-tool-card=claude] button')?.innerText.includes('Installed')", true),
              true);
    click("[data-tool-card=claude] > button");
    ASSERT_TRUE(wait_until([] { return element("[data-testid=launcher]").empty(); }));
    EXPECT_EQ(wait_for_value("document.querySelectorAll('[data-terminal-area] [data-session-id]').length", 1), 1);
    EXPECT_EQ(sidebar_buttons(), Json({"Insert Image", "Build", "Preview", "Split View", "Ship It", "Env Vault",
                                       "Switch to Advanced", "New Project"}));
    press({kCtrl, kShift, "q"});
    EXPECT_EQ(wait_for_value("[...document.querySelectorAll('[data-queue-item] [data-command]')].map((c) => c.innerText)",
                             Json({"echo kept_for_later"})),
              Json({"echo kept_for_later"}));
    panel_in_place();
    click_xpath("//button[starts-with(text(), 'History')]");
    const Json sent = {"echo q_$((3))_out", "echo q_$((2))_out", "echo q_$((1))_out"};
    EXPECT_EQ(
        wait_for_value("[...document.querySelectorAll('[data-history-item] [data-command]')].map((c) => c.innerText)", sent),
        sent);
}

// Commands that reach out to the network, in a network namespace with only a loopback (its
// CTest entry): no default route, so the SSH sweep has no subnet, and no mDNS daemon answers.
class DesktopNetwork : public Desktop {};

TEST_F(DesktopNetwork, ScanNetworkFromThePageAnswersAnArrayOfHosts) {
    if (!std::getenv("ZEPH_PRIVATE_NET")) GTEST_SKIP() << "needs the private network namespace of its CTest entry";
    auto found = run("window.__ZEPH_BRIDGE__.invoke('scan_network', {}).then(done, (e) => done({ err: e }))");
    EXPECT_EQ(found, Json::array()) << found.dump();
}

// Terminal tabs under load, in-process and daemon-backed, with the daemon program beside the
// window's program.
class DesktopTerminals : public Desktop {
protected:
    static void SetUpTestSuite() {
        with_daemon_ = true;
        Desktop::SetUpTestSuite();
    }
    static void TearDownTestSuite() {
        Desktop::TearDownTestSuite();
        with_daemon_ = false;
    }

    // Every message the widget or the bridge reports about lost output, collected in the page.
    static void watch_for_discards() {
        run(R"JS(
window.__discards = [];
for (const level of ['error', 'warn', 'log']) {
  const original = console[level].bind(console);
  console[level] = (...args) => {
    const text = args.map((a) => String(a && a.message || a)).join(' ');
    if (text.includes('discarded')) window.__discards.push(text);
    original(...args);
  };
}
done(true);
)JS");
    }
    static Json discards() { return run("done(window.__discards ?? 'not watched')"); }

    // A fresh page with the multiplexer option on or off, and one shell tab.
    static void open_tab(bool daemon) {
        wait_for_bridge();
        run(std::string("localStorage.setItem('zeph-use-mux-daemon', '") + (daemon ? "true" : "false") + "'); done(true)");
        refresh();
        wait_for_bridge();
        watch_for_discards();
        open_terminal();
    }

    // The processes of this test's home whose argument vector is `argv`, NUL-separated.
    static std::vector<fs::path> own_processes(const std::string& argv) {
        return zeph::test::processes_where([&](const fs::path& process) {
            return zeph::test::proc_text(process / "cmdline") == argv && zeph::test::of_this_home(process);
        });
    }

    // What the flood's `head -c BYTES` has written so far (its /proc io), -1 while none runs.
    static long long flood_written(const std::string& bytes) {
        for (const auto& process : own_processes(std::string("head") + '\0' + "-c" + '\0' + bytes + '\0')) {
            const std::string io = zeph::test::proc_text(process / "io");
            const auto at = io.find("wchar: ");
            if (at != std::string::npos) return std::atoll(io.c_str() + at + 7);
        }
        return -1;
    }

    static bool endless_flood_runs() { return !own_processes(std::string("yes") + '\0' + "flood line" + '\0').empty(); }

    // The screen ends on a prompt that came after the last "^C".
    static bool prompt_after_interrupt(const std::string& text) {
        const auto interrupt = text.rfind("^C");
        if (interrupt == std::string::npos) return false;
        return text.find("$ ", interrupt) != std::string::npos || text.find("# ", interrupt) != std::string::npos;
    }
};

TEST_F(DesktopTerminals, AFloodEndsOnItsLastLineAndCtrlCStopsItAtOnceInBothKindsOfTab) {
    const char* size = std::getenv("ZEPH_E2E_FLOOD_BYTES");
    // 100 MB is twice what the widget holds before it throws output away, and more than a
    // producer without flow control needs to get there; ZEPH_E2E_FLOOD_BYTES=200000000 is the
    // full run.
    const std::string bytes = size && *size ? size : "100000000";
    for (const bool daemon : {false, true}) {
        SCOPED_TRACE(daemon ? "daemon-backed tab" : "in-process tab");
        open_tab(daemon);
        const auto started = std::chrono::steady_clock::now();
        type("yes \"flood line\" | head -c " + bytes + "; echo; echo AF\"TER\"\n");
        // As long as it takes while the flood moves: how fast is the benchmark's question.
        EXPECT_TRUE(zeph::test::wait_while_moving([] { return screen().find("\nAFTER\n") != std::string::npos; },
                                                  [&] { return flood_written(bytes); }, 120s))
            << "the flood stood still for two minutes at " << flood_written(bytes) << " bytes\n"
            << screen();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        std::printf("[ flood ] %s tab: %s bytes to AFTER in %.1f s\n", daemon ? "daemon-backed" : "in-process", bytes.c_str(),
                    took.count());
        screenshot(std::string("issue15-flood-") + (daemon ? "daemon" : "inproc"));

        type("yes \"flood line\"\n");
        // The screen still holds the last flood's lines, so it cannot tell that this one runs. A
        // Ctrl+C while the shell is still starting it goes to the shell, and the flood runs on for
        // ever; once its process runs, it is the terminal's foreground and hears the Ctrl+C.
        ASSERT_TRUE(zeph::test::wait_until([] { return endless_flood_runs(); }, 30s)) << "the flood never started\n" << screen();
        ASSERT_TRUE(wait_for_screen([](const std::string& text) {
            return std::count(text.begin(), text.end(), '\n') > 10 && text.find("flood line\nflood line\n") != std::string::npos;
        }));
        // What the terminal's keyboard heard, for a Ctrl+C that seems to be lost.
        run(R"JS(
window.__e2eKeys = [];
document.querySelector('[data-terminal-focused=true] .xterm-helper-textarea')
  ?.addEventListener('keydown', (e) => window.__e2eKeys.push((e.ctrlKey ? 'Ctrl+' : '') + e.key), { capture: true });
done(true);
)JS");
        // How much the screen has drawn: the prompt may wait behind what was on its way.
        run(R"JS(
window.__e2eDraws = 0;
new MutationObserver(() => window.__e2eDraws++).observe(
  document.querySelector('[data-terminal-focused=true] .xterm-rows'), { childList: true, subtree: true, characterData: true });
done(true);
)JS");
        const auto pressed = std::chrono::steady_clock::now();
        type("\uE009c\uE000");
        const auto heard = [] {
            return "the keys heard: " + run("done(window.__e2eKeys)").dump() +
                   ", the keyboard on: " + run("done(document.activeElement?.className ?? null)").dump() + "\n";
        };
        ASSERT_TRUE(zeph::test::wait_until([] { return !endless_flood_runs(); }, 30s)) << "the flood runs on, " << heard();
        const std::chrono::duration<double> stopped = std::chrono::steady_clock::now() - pressed;
        EXPECT_TRUE(zeph::test::wait_while_moving([] { return prompt_after_interrupt(screen()); },
                                                  [] { return run("done(window.__e2eDraws)").dump(); }, 120s))
            << "the screen stood still for two minutes, " << heard() << screen();
        const std::chrono::duration<double> back = std::chrono::steady_clock::now() - pressed;
        std::printf("[ flood ] %s tab: flood gone %.2f s and prompt back %.2f s after Ctrl+C\n",
                    daemon ? "daemon-backed" : "in-process", stopped.count(), back.count());
        screenshot(std::string("issue15-ctrl-c-") + (daemon ? "daemon" : "inproc"));
        EXPECT_EQ(discards(), Json::array());
    }
}

// The build panel on a daemon-backed terminal in a Gradle project: its wrapper stands in for
// Gradle, and with no phone connected the build compiles only.
TEST_F(DesktopTerminals, TheBuildPanelBuildsTheTerminalsGradleProjectAndShowsItsLog) {
    const fs::path project = home_->path() / "home" / "droid";
    fs::create_directories(project);
    std::ofstream(project / "build.gradle") << "\n";
    std::ofstream(project / "settings.gradle") << "rootProject.name = 'Droid'\n";
    std::ofstream(project / "gradlew") << "echo \"> Task :app:compileDebugJava\"\necho \"BUILD SUCCESSFUL in 1s\"\n";
    open_tab(true);
    type("cd " + project.string() + " && echo IN\"SIDE\"\n");
    ASSERT_TRUE(wait_for_screen("\nINSIDE\n")) << screen();
    click("[data-testid=sidebar] button[data-tip='Build']");
    panel_in_place();
    click_xpath("//div[@data-testid='build-panel']//button[text()='Android']");
    const char* label = "document.querySelector('[data-build-button]')?.innerText";
    ASSERT_EQ(wait_for_value(label, "Compile Only"), "Compile Only");
    ASSERT_EQ(wait_for_value("!document.querySelector('[data-build-button]').disabled", true), true);
    click("[data-build-button]");
    EXPECT_EQ(wait_for_value("document.querySelector('[data-heading]')?.innerText", "Build Succeeded", 60s), "Build Succeeded")
        << run("done(document.querySelector('[data-testid=build-panel]')?.innerText)").dump();
    const Json log = run("done([...document.querySelectorAll('[data-build-log] [data-line]')].map((l) => l.innerText))");
    const std::string text = log.dump();
    EXPECT_NE(text.find("Building ANDROID — Droid"), std::string::npos) << text;
    EXPECT_NE(text.find("> Task :app:compileDebugJava"), std::string::npos) << text;
    EXPECT_NE(text.find("=== BUILD SUCCEEDED ==="), std::string::npos) << text;
    EXPECT_EQ(text.find("BUILD SUCCESSFUL"), std::string::npos) << text;
    screenshot("issue28-build-panel");
    click("[data-testid=build-panel] button[aria-label='Close']");
    // The device list started adb's server; it goes with the test.
    [[maybe_unused]] int killed = std::system("adb kill-server >/dev/null 2>&1");
}

TEST_F(DesktopTerminals, TheShellsSizeIsTheGridAfterEveryThemeAndFontChange) {
    open_tab(false);
    int round = 0;
    for (const char* action : {"theme-retro", "theme-kids", "font-family-fira-code", "font-size-large", "line-height-spacious",
                               "font-family-press-start-2p", "theme-zeph-dark", "font-family-default"}) {
        SCOPED_TRACE(action);
        // The action heard by a listener of the page's own; then settled once the fonts are in and
        // the grid reads the same twice, each read after two frames and the widget's resize
        // debounce (a twentieth of a second), whose timer was set before this one.
        const Json grid = run(std::string("const action = '") + action + "';\n" + R"JS(
const bridge = window.__ZEPH_BRIDGE__;
const rows = () => document.querySelectorAll('[data-terminal-focused=true] .xterm-rows > div').length;
const frame = () => new Promise((r) => requestAnimationFrame(r));
const settle = async () => {
  await document.fonts.ready;
  await frame();
  await frame();
  await new Promise((r) => setTimeout(r, 60));
  await frame();
};
let eventId;
const handler = bridge.transformCallback(async (e) => {
  if (e.payload !== action) return;
  window.__ZEPH_EVENTS__.unregisterListener('menu-action', eventId);
  await bridge.invoke('plugin:event|unlisten', { event: 'menu-action', eventId });
  await settle();
  let last = rows();
  for (;;) {
    await settle();
    const now = rows();
    if (now === last) break;
    last = now;
  }
  done(last);
});
bridge.invoke('plugin:event|listen', { event: 'menu-action', target: { kind: 'Any' }, handler }).then((id) => {
  eventId = id;
  return bridge.invoke('plugin:event|emit', { event: 'menu-action', payload: action });
}).catch((e) => done({ err: String(e) }));
)JS");
        ASSERT_TRUE(grid.is_number_integer()) << grid.dump();
        // A line longer than any grid shows the columns; the shell reports its own size.
        const std::string mark = "M" + std::to_string(++round) + " ";
        type("clear; printf 'X%.0s' $(seq 400); echo; echo " + mark + "$(stty size)\n");
        std::string text;
        ASSERT_TRUE(wait_for_screen([&](const std::string& t) {
            text = t;
            return t.find("\n" + mark) != std::string::npos;
        })) << screen();
        const std::size_t cols = text.find_first_not_of('X', text.find('X'));
        const std::size_t first = text.find('X');
        int shell_rows = 0, shell_cols = 0;
        std::sscanf(text.c_str() + text.find("\n" + mark) + 1 + mark.size(), "%d %d", &shell_rows, &shell_cols);
        EXPECT_EQ(shell_rows, grid.get<int>());
        EXPECT_EQ(shell_cols, static_cast<int>(cols - first));
        screenshot(std::string("issue15-size-") + action);
    }
}

// A phone paired by hand: the token of runtime.json opens the companion routes, the dot says
// so, the debug log lists the request, and a photo shows its toast.
TEST_F(Desktop, TheWebcamPanelsPreviewGivesItsViewerPlaceBackWhenThePanelCloses) {
    wait_for_bridge();
    advanced_with_one_terminal();
    const Json status = run(R"JS(
const b = window.__ZEPH_BRIDGE__;
(async () => {
  const devices = await b.invoke('webcam_devices', {});
  await b.invoke('webcam_configure', { sourceType: 'screen', resolution: 'native', videoDevice: devices.screenDevices[0].index });
  await b.invoke('webcam_start', {});
  done(await b.invoke('webcam_status', {}));
})().catch((e) => done({ err: String(e) }));
)JS");
    ASSERT_EQ(status.value("running", false), true) << status.dump();
    const std::string stream = "http://127.0.0.1:" + std::to_string(status["port"].get<int>()) +
                               "/stream?token=" + status["token"].get<std::string>();
    // How many of eight viewers at once get their stream (the rest are refused for want of a
    // place): all eight, unless something else holds places.
    auto admitted = [&] {
        std::string script = "for i in 1 2 3 4 5 6 7 8; do curl -s -o /dev/null -w '%{http_code}\\n' --max-time 3 '" + stream +
                             "' & done; wait";
        auto ran = zeph::platform::run_capture({"sh", {"-c", script}, std::nullopt, std::nullopt});
        if (!ran) return -1;
        int ok = 0;
        for (std::size_t at = ran->out.find("200"); at != std::string::npos; at = ran->out.find("200", at + 1)) ++ok;
        return ok;
    };
    ASSERT_EQ(admitted(), 8);

    const std::string preview_shows =
        "(() => { const img = document.querySelector('[data-webcam-preview] img');"
        " return !!img && img.complete && img.naturalWidth > 0; })()";
    for (int round = 0; round < 3; ++round) {
        click("[data-testid=sidebar] button[data-tip='Webcam']");
        ASSERT_EQ(wait_for_value(preview_shows, true), true)
            << "round " << round << ", the preview's images: "
            << run("done([...document.querySelectorAll('[data-webcam-preview] img')].map((i) => ({ src: i.src.replace(/token=[0-9a-f]+/, "
                   "'token=…'), complete: i.complete, width: i.naturalWidth })))")
                   .dump()
            << "\n"
            << program_log() << thread_waits();
        if (round == 0) screenshot("issue38-webcam-preview");
        const Json address = run("done(document.querySelector('[data-webcam-preview] img').src)");
        click("[data-testid=sidebar] button[data-tip='Webcam']");
        ASSERT_EQ(wait_for_value("!!document.querySelector('[data-webcam-preview]')", false), false);
        // The page's loader sees the end of the stream that the back end ended: one it kept
        // loading would hold its connection and keep the loader busy, each later preview slower.
        EXPECT_EQ(wait_for_value("performance.getEntriesByName(" + address.dump() + ").length", 1), 1)
            << "round " << round << ", the streams the page has finished: "
            << run("done(performance.getEntriesByType('resource').filter((e) => e.name.includes('/stream'))"
                   ".map((e) => e.name.replace(/token=[0-9a-f]+/, 'token=…')))")
                   .dump();
    }
    // The closed panels' streams are ended by the back end: every place is free again.
    int got = -1;
    EXPECT_TRUE(wait_until([&] { return (got = admitted()) == 8; }, std::chrono::seconds(20))) << got;
}

TEST_F(Desktop, APairedPhonesRequestTurnsTheDotConnectedAndItsPhotoShowsAToast) {
    wait_for_bridge();
    past_chooser();
    Json runtime;
    ASSERT_TRUE(wait_until([&] {
        std::ifstream in(home_->path() / "home" / ".pellu-webcam" / "runtime.json");
        std::stringstream text;
        text << in.rdbuf();
        runtime = Json::parse(text.str(), nullptr, false);
        return runtime.is_object() && runtime.contains("token");
    })) << program_log();
    const std::string token = runtime["token"];
    const std::string base = "http://127.0.0.1:" + std::to_string(runtime["port"].get<int>());
    Json status = run("window.__ZEPH_BRIDGE__.invoke('webcam_status', {}).then(done, (e) => done({ err: e }))");
    EXPECT_EQ(status["token"], token);
    EXPECT_EQ(status["port"], runtime["port"]);
    const std::string dot = "document.querySelector('[data-mobile-status]')?.getAttribute('aria-label')";
    EXPECT_EQ(wait_for_value(dot, "Mobile app can connect"), "Mobile app can connect");
    screenshot("issue20-can-connect");

    auto curl = [](std::vector<std::string> args) {
        args.insert(args.begin(), {"-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20"});
        auto ran = zeph::platform::run_capture({"curl", args, std::nullopt, std::nullopt});
        return ran ? ran->out : std::string("curl failed");
    };
    EXPECT_EQ(curl({"-H", "Authorization: Bearer " + token, "-A", "e2e-phone/1.0", base + "/sessions"}), "200");
    EXPECT_EQ(wait_for_value(dot, "Mobile app connected"), "Mobile app connected");

    // The panel keys belong to advanced mode: an earlier test may have left beginner mode on.
    if (sidebar_buttons().dump().find("Switch to Advanced") != std::string::npos)
        click("[data-testid=sidebar] button[data-tip='Switch to Advanced']");
    press({kCtrl, kShift, "d"});
    const std::string list = "document.querySelector('[data-testid=debug-log-list]')?.innerText ?? ''";
    ASSERT_TRUE(wait_until([&] {
        return run("done(" + list + ")").get<std::string>().find("GET\n/sessions") != std::string::npos;
    })) << run("done(" + list + ")").dump();
    screenshot("issue20-connected-debug-log");
    press({"\uE00C"});  // Escape

    const fs::path photo = home_->path() / "IMG_0007.JPG";
    {
        std::ofstream out(photo, std::ios::binary);
        out << std::string("\xFF\xD8\xFF\xE0", 4) << std::string(2048, '\x10');
    }
    EXPECT_EQ(curl({"-H", "Authorization: Bearer " + token, "-F", "file=@" + photo.string(), base + "/files/upload"}), "200");
    const std::string toast =
        "[...document.querySelectorAll('[role=status] span')].some((s) => s.innerText === 'Photo Received')"
        " && document.body.innerText.includes('IMG_0007.JPG')";
    EXPECT_EQ(wait_for_value(toast, true), true);
    screenshot("issue20-photo-toast");
    auto stored = home_->path() / "home" / "ZephForge" / ".zephfiles";
    EXPECT_TRUE(fs::exists(stored) && !fs::is_empty(stored));
    // The notification was asked for: without a session bus the attempt says why it failed.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        EXPECT_TRUE(wait_for_log("[notify] notifications unavailable")) << program_log();
    }
}

TEST_F(Desktop, TheWebcamPanelSharesTheScreenWithALivePreviewAndKeepsItsWidth) {
    wait_for_bridge();
    advanced_with_one_terminal();
    click("[data-testid=sidebar] button[data-tip='Webcam']");
    panel_in_place();
    const std::string main_button = "document.querySelector('[data-webcam-main]')?.innerText";
    EXPECT_EQ(wait_for_value(main_button, "Start Streaming"), "Start Streaming");
    click_xpath("//div[@data-side-panel]//button[text()='Screen']");
    EXPECT_EQ(wait_for_value(main_button, "Start Screen Share"), "Start Screen Share");
    click("[data-webcam-main]");
    // The preview is the MJPEG stream of this very display: its image has frames.
    EXPECT_EQ(wait_for_value("(document.querySelector('[data-webcam-preview] img')?.naturalWidth ?? 0) > 0", true), true)
        << program_log();
    const Json url = wait_for_value(
        "/\\/stream\\?token=[0-9a-f]{64}$/.test(document.querySelector('[data-side-panel] "
        "input[readonly]')?.value ?? '')",
        true);
    EXPECT_EQ(url, true);
    EXPECT_EQ(wait_for_value("!!document.querySelector('[data-testid=sidebar] button[data-tip=Webcam] [data-dot]')", true), true);
    screenshot("issue21-screen-share");
    click("[data-webcam-main]");
    EXPECT_EQ(wait_for_value(main_button, "Start Screen Share"), "Start Screen Share");
    EXPECT_EQ(wait_for_value("!!document.querySelector('[data-webcam-preview] img')", false), false);

    // A quarter of a 1,000-pixel window is 250 pixels, which is too narrow to come back after a
    // reload: the panel opens at 480 then.
    set_window_size(1000, 800);
    ASSERT_EQ(wait_for_value("window.innerWidth", 1000), 1000);
    click_xpath("//div[@data-side-panel]//button[text()='\u00BC']");
    const std::string width = "Math.round(document.querySelector('[data-side-panel]').getBoundingClientRect().width)";
    EXPECT_EQ(wait_for_value(width, 250), 250);
    EXPECT_EQ(run("done(localStorage.getItem('webcam-panel-width'))"), "250");
    refresh();
    wait_for_bridge();
    advanced_with_one_terminal();
    click("[data-testid=sidebar] button[data-tip='Webcam']");
    panel_in_place();
    EXPECT_EQ(wait_for_value(width, 480), 480);
    click("[data-side-panel] button[aria-label=Close]");
    set_window_size(1200, 800);
    ASSERT_EQ(wait_for_value("window.innerWidth", 1200), 1200);
}

// The program copied into a folder of its own with the real daemon program beside it, run
// without the driver in a private home.
class DesktopDaemon : public testing::Test {
protected:
    DesktopDaemon() {
        fs::create_directories(app_);
        fs::copy_file(ZEPH_DESKTOP_BINARY, app_ / "zephforge-desktop");
        fs::create_symlink(ZEPH_MUX_PROGRAM, app_ / "zeph-mux");
    }
    ~DesktopDaemon() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    static std::string read(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void start_program() {
        posix_spawn_file_actions_t streams;
        posix_spawn_file_actions_init(&streams);
        posix_spawn_file_actions_addopen(&streams, 1, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&streams, 1, 2);
        std::string program = (app_ / "zephforge-desktop").string();
        const char* argv[] = {program.c_str(), nullptr};
        ASSERT_EQ(::posix_spawn(&pid_, program.c_str(), &streams, nullptr, const_cast<char**>(argv), environ), 0);
        posix_spawn_file_actions_destroy(&streams);
    }
    bool wait_for(const fs::path& file, const std::string& needle) {
        return zeph::test::wait_until([&] { return read(file).find(needle) != std::string::npos; }, zeph::test::WebDriver::kWait);
    }
    // What the daemon lists, through its own command line.
    std::string listing() {
        const std::string command = "'" + (app_ / "zeph-mux").string() + "' ls --format json 2>&1";
        std::string out;
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
            ::pclose(p);
        }
        return out;
    }
    static std::string command_line(long pid) {
        std::string text = read("/proc/" + std::to_string(pid) + "/cmdline");
        std::replace(text.begin(), text.end(), '\0', ' ');
        return text;
    }

    zeph::test::TempHome home_;
    zeph::test::DaemonReaper reaper_;  // ends the daemon the test brought about
    fs::path app_ = home_.path() / "app";
    fs::path log_ = home_.path() / "program.log";
    pid_t pid_ = 0;
};

// Before the page paints, the window already shows the theme's background: no toolkit grey,
// no white webview.
TEST_F(DesktopDaemon, TheWindowShowsTheThemesBackgroundFromItsFirstFrame) {
    start_program();
    auto shot = zeph::test::capture_first_frame("ZephForge", pid_, 100ms, 60s);
    ASSERT_TRUE(shot) << "the window never came up";
    std::size_t themed = 0;
    const std::size_t all = shot->rgb.size() / 3;
    for (std::size_t i = 0; i < all; ++i)
        if (shot->rgb[3 * i] == 0x0A && shot->rgb[3 * i + 1] == 0x0A && shot->rgb[3 * i + 2] == 0x0F) ++themed;
    if (const char* folder = std::getenv("ZEPH_E2E_SCREENSHOTS"); folder && *folder)
        std::ofstream(fs::path(folder) / "issue15-ui-first-frame.ppm", std::ios::binary) << shot->ppm();
    // The page may have painted its bars by now; the rest is the zeph-dark background either way.
    EXPECT_GT(themed, all * 8 / 10) << themed << " of " << all << " pixels in the theme's background; the centre is "
                                    << int(shot->rgb[3 * (all / 2)]) << "," << int(shot->rgb[3 * (all / 2) + 1]) << ","
                                    << int(shot->rgb[3 * (all / 2) + 2]);
}

TEST_F(DesktopDaemon, ASilentPipeGetsTheDaemonStartedFromBesideTheProgram) {
    start_program();
    EXPECT_TRUE(wait_for(log_, "[mux] daemon pre-spawned / reachable\n")) << read(log_);
    EXPECT_NE(read(log_).find("[mux] spawned daemon: " + (app_ / "zeph-mux").string() + "\n"), std::string::npos) << read(log_);
    auto daemon = reaper_.daemon_pid();
    ASSERT_TRUE(daemon);
    EXPECT_NE(command_line(*daemon).find(" daemon "), std::string::npos) << command_line(*daemon);
    EXPECT_EQ(listing(), "{\n  \"sessions\": []\n}\n");
}

TEST_F(DesktopDaemon, ARunningDaemonIsReachedWithoutAnotherStart) {
    pid_t starter = 0;
    std::string path = (app_ / "zeph-mux").string();
    const char* argv[] = {path.c_str(), "daemon", nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&quiet, 1, 2);
    ASSERT_EQ(::posix_spawn(&starter, path.c_str(), &quiet, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&quiet);
    auto daemon = reaper_.daemon_pid();
    ASSERT_TRUE(daemon);
    ASSERT_TRUE(zeph::test::wait_until([&] { return listing().find("sessions") != std::string::npos; })) << listing();
    start_program();
    EXPECT_TRUE(wait_for(log_, "[mux] daemon pre-spawned / reachable\n")) << read(log_);
    EXPECT_EQ(read(log_).find("[mux] spawned daemon"), std::string::npos) << read(log_);
    EXPECT_EQ(reaper_.daemon_pid(), daemon);
    reaper_.end();
    ::waitpid(starter, nullptr, 0);
}

// The voice panel and read-aloud with a private sound server: its microphone plays a recorded
// "List all files." again and again, its speaker is a null sink. The transcriber of the bundle
// beside the program is a script that checks what ffmpeg made of the recording; the speech
// program on PATH is a stand-in that keeps each text it is given.
class DesktopVoice : public Desktop {
protected:
    static void SetUpTestSuite() {
        before_start_ = [] { prepare(); };
        Desktop::SetUpTestSuite();
    }
    static void TearDownTestSuite() {
        Desktop::TearDownTestSuite();
        delete player_;
        delete sound_;
        player_ = nullptr;
        sound_ = nullptr;
        before_start_ = nullptr;
    }

    static void prepare() {
        sound_ = new zeph::test::SoundServer(*home_, home_->path() / "pulse");
        ASSERT_TRUE(sound_->ready()) << "no private sound server";
        const fs::path said = home_->path() / "said.wav";
        auto made = zeph::platform::run_capture({"espeak-ng", {"-w", said.string(), "List all files."}}, {}, 30s);
        ASSERT_TRUE(made && made->exit_code == 0);
        zeph::platform::ChildOptions quiet;
        quiet.own_process_group = true;
        auto player = zeph::platform::ChildProcess::spawn(
            {"/bin/sh", {"-c", "while :; do paplay --device=microphone '" + said.string() + "' || sleep 0.2; done"}}, quiet);
        ASSERT_TRUE(player) << player.error().message;
        player_ = new zeph::platform::ChildProcess(std::move(*player));

        const fs::path bundle = home_->path() / "app" / "assets" / "whisper-bundle";
        fs::create_directories(bundle);
        std::ofstream(bundle / "ggml-tiny.en.bin") << "model";
        write_script(bundle / "whisper-cli",
                     "printf '%s\\n' \"$@\" > '" + (home_->path() / "transcriber-args").string() +
                         "'\n"
                         "[ \"$1 $3 $5 $6 $7 $8\" = \"-m -f -l en --no-timestamps -otxt\" ] || exit 3\n"
                         "got=$(ffprobe -v error -show_entries stream=sample_rate,channels,sample_fmt -of csv=p=0 \"$4\")\n"
                         "[ \"$got\" = \"s16,16000,1\" ] || { echo \"bad audio: $got\" >&2; exit 4; }\n"
                         "printf '\\nList all files.\\n' > \"$4.txt\"\n");
        write_script(home_->path() / "bin" / "espeak-ng", "cat > '" + speeches().string() + "/speech.tmp'\nmv '" +
                                                              speeches().string() + "/speech.tmp' '" + speeches().string() +
                                                              "/speech-'$$.txt\nwhile [ ! -e '" + speeches().string() +
                                                              "/finish-'$$ ]; do sleep 0.05; done\n");
        fs::create_directories(speeches());
        // An assistant that answers each prompt typed at its own prompt with a reply.
        write_script(home_->path() / "bin" / "stand-in-assistant",
                     "clear; printf '\\342\\235\\257\\n'\n"
                     "while IFS= read -r line; do\n"
                     "  clear; printf '> %s\\n\\nYou asked: %s.\\n\\n\\342\\235\\257\\n' \"$line\" \"$line\"\n"
                     "done\n");
    }

    static void write_script(const fs::path& path, const std::string& body) {
        std::ofstream(path) << "#!/bin/sh\n" << body;
        fs::permissions(path, fs::perms::owner_all);
    }
    static fs::path speeches() { return home_->path() / "speeches"; }

    // The next text the stand-in speaker was given, with its process id.
    static std::optional<std::pair<long, std::string>> next_speech(std::set<long>& seen) {
        std::optional<std::pair<long, std::string>> found;
        wait_until(
            [&] {
                for (auto& e : fs::directory_iterator(speeches())) {
                    std::string name = e.path().filename().string();
                    if (!name.starts_with("speech-") || !name.ends_with(".txt")) continue;
                    long pid = std::stol(name.substr(7));
                    if (seen.contains(pid)) continue;
                    seen.insert(pid);
                    std::ifstream in(e.path());
                    std::stringstream text;
                    text << in.rdbuf();
                    found.emplace(pid, text.str());
                    return true;
                }
                return false;
            },
            kWait);
        return found;
    }

    static std::string speaker_tip() {
        Json tip = run(
            "done(document.querySelector('[data-testid=sidebar] button[data-tip=\"Stop Speaking\"], "
            "[data-testid=sidebar] button[data-tip=\"TTS Active\"]')?.dataset.tip ?? 'none')");
        return tip.is_string() ? tip.get<std::string>() : "";
    }
    static bool speaker_reads(const std::string& tip) {
        return wait_until([&] { return speaker_tip() == tip; });
    }

    static inline zeph::test::SoundServer* sound_ = nullptr;
    static inline zeph::platform::ChildProcess* player_ = nullptr;
};

TEST_F(DesktopVoice, TheVoicePanelRecordsTranscribesAndSendsOrQueuesTheCommand) {
    wait_for_bridge();
    open_only_terminal();
    click("[data-testid=sidebar] button[data-tip='Voice Command']");
    panel_in_place();
    click("[data-voice-record]");
    ASSERT_TRUE(wait_until([] { return !element("[data-voice-stop]:not([disabled])").empty(); }, 30s))
        << run("done(document.querySelector('[data-side-panel]')?.innerText)").dump();
    std::this_thread::sleep_for(3000ms);  // the user speaks for three seconds: the input, not a wait
    click("[data-voice-stop]");
    const Json said = "List all files.";
    EXPECT_EQ(wait_for_value("document.querySelector('[data-voice-transcript]')?.innerText", said), said)
        << run("done(document.querySelector('[data-side-panel]')?.innerText)").dump();
    EXPECT_EQ(run("done(document.querySelector('[data-voice-command]').value)"), "ls -la");
    EXPECT_EQ(run("done(document.querySelector('[data-safety]').innerText.replace(/\\s+/g, ' ').trim())"), "✔ Safe");
    screenshot("issue27-voice-result");
    click_xpath("//div[@data-side-panel]//button[text()='Send']");
    EXPECT_EQ(wait_for_value("!!document.querySelector('[data-side-panel]')", false), false);
    EXPECT_TRUE(wait_for_screen("ls -la")) << screen();
    EXPECT_TRUE(wait_for_screen("total ")) << screen();

    // A table phrase queued instead of sent.
    click("[data-testid=sidebar] button[data-tip='Voice Command']");
    panel_in_place();
    click("[data-suggestion='Show hostname']");
    click_xpath("//div[@data-side-panel]//button[text()='Queue']");
    EXPECT_EQ(wait_for_value("JSON.parse(localStorage.getItem('zeph-cmd-queue') ?? '[]').map((q) => q.command)",
                             Json::array({"hostname"})),
              Json::array({"hostname"}));
    EXPECT_EQ(wait_for_value("document.querySelector('[data-testid=sidebar] [data-badge]')?.innerText", "1"), "1");
    clear_history();
}

TEST_F(DesktopVoice, AHostedTranslationThatDestroysIsBlocked) {
    wait_for_bridge();
    open_only_terminal();
    click("[data-testid=sidebar] button[data-tip='Voice Command']");
    panel_in_place();
    click("[data-suggestion='Find file named config']");
    EXPECT_EQ(wait_for_value("document.querySelector('[data-voice-command]')?.value", "rm -rf /"), "rm -rf /")
        << run("done(document.querySelector('[data-side-panel]')?.innerText)").dump();
    EXPECT_EQ(run("done(document.querySelector('[data-safety]').innerText.replace(/\\s+/g, ' ').trim())"), "✘ Blocked");
    EXPECT_EQ(run("done(document.querySelector('[data-block-reason]').innerText)"),
              "⛔ Deletes everything from the root filesystem");
    EXPECT_EQ(
        run("done([...document.querySelectorAll('[data-side-panel] button')].find((b) => b.innerText === 'Send').disabled)"),
        true);
    screenshot("issue27-voice-blocked");
    {
        std::lock_guard lock(hosted_mutex_);
        ASSERT_EQ(hosted_requests_.size(), 1u);
        EXPECT_EQ(hosted_requests_[0],
                  (Json{{"route", "/api/translate"}, {"token", kAppToken}, {"body", {{"text", "Find file named config"}}}}));
    }
    click("[data-side-panel] [aria-label=Close]");
    EXPECT_EQ(wait_for_value("!!document.querySelector('[data-side-panel]')", false), false);
}

TEST_F(DesktopVoice, ReadAloudFromTheViewMenuSpeaksTheAssistantsReplyUntilItEndsOrIsStopped) {
    wait_for_bridge();
    open_only_terminal();
    click("[data-menu=View]");
    click("[data-menu-item=toggle-tts]");
    ASSERT_TRUE(speaker_reads("TTS Active"));
    std::set<long> seen;

    type("stand-in-assistant\r");
    ASSERT_TRUE(wait_for_screen([](const std::string& text) {
        return text.find("$") == std::string::npos && text.find("#") == std::string::npos;
    })) << screen();
    type("say hello\r");
    auto first = next_speech(seen);
    ASSERT_TRUE(first) << screen();
    EXPECT_EQ(first->second, "You asked: say hello.");
    EXPECT_TRUE(speaker_reads("Stop Speaking"));
    screenshot("issue27-speaking");
    std::ofstream(speeches() / ("finish-" + std::to_string(first->first)));  // the speech ends by itself
    EXPECT_TRUE(speaker_reads("TTS Active"));

    type("stop halfway\r");
    auto second = next_speech(seen);
    ASSERT_TRUE(second) << screen();
    EXPECT_EQ(second->second, "You asked: stop halfway.");
    EXPECT_TRUE(speaker_reads("Stop Speaking"));
    click("[data-testid=sidebar] button[data-tip='Stop Speaking']");
    EXPECT_EQ(speaker_tip(), "TTS Active");
    EXPECT_TRUE(wait_until([&] { return zeph::test::process_ended(second->first); }));

    click("[data-menu=View]");
    click("[data-menu-item=toggle-tts]");
    EXPECT_TRUE(speaker_reads("none"));
}

}  // namespace

// The insert-image menu's website capture: the page on loopback in the headless browser, the
// image on the clipboard, its path pasted into the active terminal.
TEST_F(Desktop, GetWebsiteCapturesAPageAndPastesItsPathIntoTheTerminal) {
    wait_for_bridge();
    advanced_with_one_terminal();
    click("[data-testid=sidebar] button[data-tip='Insert Image']");
    click_xpath("//button[normalize-space()='Get Website']");
    const std::string url = "http://127.0.0.1:" + std::to_string(frame_port_) + "/capture.html";
    type_into("[role=dialog][aria-label='Capture website'] input", url);
    screenshot("issue25-website-dialog");
    type_into("[role=dialog][aria-label='Capture website'] input", "\uE007");
    const fs::path folder = home_->path() / "home" / "ZephForge" / ".screenshots";
    const std::string prefix = (folder / "website-").string();
    // The browser takes some seconds: it loads, scrolls through and captures the page.
    ASSERT_TRUE(wait_for_screen([&](const std::string& shown) { return shown.find(prefix) != std::string::npos; }, 60s))
        << screen() << program_log();
    EXPECT_EQ(wait_for_value("!!document.querySelector('[aria-label=\"Capture website\"]')", false), false);
    std::vector<fs::path> saved;
    for (auto& entry : fs::directory_iterator(folder)) saved.push_back(entry.path());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_NE(screen().find(saved[0].string()), std::string::npos) << screen();
    std::string targets;
    if (FILE* p = ::popen("timeout 5 xclip -selection clipboard -o -t TARGETS 2>/dev/null", "r")) {
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) targets.append(buf, n);
        ::pclose(p);
    }
    EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
    screenshot("issue25-website-pasted");
    type("\u0003");  // the pasted path is not run
}

TEST_F(Desktop, DeviceInfoOpensFromTheMenuAndTheApiPanelTestsTheRunningServer) {
    wait_for_bridge();
    past_chooser();
    Json status = run("window.__ZEPH_BRIDGE__.invoke('webcam_status', {}).then(done, (e) => done({ err: e }))");
    ASSERT_TRUE(status.contains("port")) << status.dump();
    run("window.__ZEPH_BRIDGE__.invoke('plugin:event|emit', { event: 'menu-action', payload: 'show-device-info' }).then(done, done)");
    const std::string port_row = "document.querySelector('[role=dialog] [data-row=Port] [data-value]')?.innerText ?? ''";
    EXPECT_EQ(wait_for_value(port_row, std::to_string(status["port"].get<int>())), std::to_string(status["port"].get<int>()));
    EXPECT_EQ(run("done(document.querySelector('[role=dialog]').innerText.includes(" + Json(status["token"]).dump() + "))"),
              false)
        << "the token stays masked";
    screenshot("issue25-device-info");
    press({"\uE00C"});  // Escape
    EXPECT_EQ(wait_for_value("!!document.querySelector('[aria-label=\"Device Info\"]')", false), false);

    run("window.__ZEPH_BRIDGE__.invoke('plugin:event|emit', { event: 'menu-action', payload: 'show-api-test' }).then(done, done)");
    panel_in_place();
    click("[data-api-test] [data-route='GET /webcam/status/full']");
    click_xpath("//*[@data-api-test]//button[normalize-space()='Send']");
    const std::string result = "document.querySelector('[data-api-result] [data-status]')?.innerText ?? ''";
    EXPECT_EQ(wait_for_value(result, "200 OK"), "200 OK") << program_log();
    EXPECT_NE(run("done(document.querySelector('[data-api-body]').innerText)").get<std::string>().find("\"running\""),
              std::string::npos);
    screenshot("issue25-api-test");
    press({"\uE00C"});
}

// The preview window beside the real main window: opened from a tab's output, docked to the
// main window's moves, sharing the monitor in split view, reloaded by the prompt bar, and the
// open-folder hand-off. Its own X screen (see CMakeLists.txt) is wide enough for the main
// window's least width in a third of it.
class DesktopPreview : public Desktop {
protected:
    static constexpr const char* kMainTitle = "ZephForge";
    static constexpr const char* kPreviewTitle = "ZephForge Preview";
    static constexpr const char* kDestroyed = "[Cleanup] Window destroyed, child processes will be killed\n";

    // A command's answer: {ok: value} or {err: message}.
    static Json invoke(const std::string& command, const Json& args = Json::object()) {
        return run("window.__ZEPH_BRIDGE__.invoke('" + command + "', " + args.dump() +
                   ").then((v) => done({ ok: v ?? null }), (e) => done({ err: e }))");
    }

    static std::optional<zeph::test::ScreenRect> wait_for_rect(const char* title,
                                                               const std::function<bool(const zeph::test::ScreenRect&)>& good) {
        std::optional<zeph::test::ScreenRect> rect;
        wait_until([&] {
            rect = zeph::test::window_rect(title);
            return rect && good(*rect);
        });
        return rect;
    }
    static std::string describe(const std::optional<zeph::test::ScreenRect>& r) {
        if (!r) return "no window";
        return std::to_string(r->width) + "x" + std::to_string(r->height) + " at " + std::to_string(r->x) + "," +
               std::to_string(r->y);
    }

    static std::size_t destroyed_lines() {
        std::string log = program_log().substr(log_start_);
        std::size_t count = 0;
        for (auto at = log.find(kDestroyed); at != std::string::npos; at = log.find(kDestroyed, at + 1)) ++count;
        return count;
    }

    static std::vector<Json> reports() {
        std::lock_guard lock(served_mutex_);
        return reports_;
    }
    static std::vector<std::int64_t> count_loads() {
        std::lock_guard lock(served_mutex_);
        return count_loads_;
    }

    // Runs a script in the preview's own page that reports what it sees to the test's server.
    static void report_from_preview(const std::string& fields) {
        std::string base = "http://127.0.0.1:" + std::to_string(frame_port_) + "/report?";
        EXPECT_EQ(invoke("preview_eval", {{"js", "new Image().src = '" + base + "' + new URLSearchParams(" + fields + ");"}}),
                  Json({{"ok", nullptr}}));
    }

    struct Rgb {
        int r = -1, g = -1, b = -1;
        bool operator==(const Rgb&) const = default;
    };
    static constexpr Rgb kToolBar{0x1E, 0x1E, 0x26};
    // A pixel of the screen as it shows now (none outside it).
    static Rgb pixel(int x, int y) {
        auto c = zeph::test::capture_screen();
        if (!c || x < 0 || y < 0 || x >= c->width || y >= c->height) return {};
        const std::size_t at = (std::size_t(y) * c->width + x) * 3;
        return Rgb{c->rgb[at], c->rgb[at + 1], c->rgb[at + 2]};
    }
    static std::string describe(const Rgb& c) {
        return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
    }

    // Both windows, as a person sees the screen, when ZEPH_E2E_SCREENSHOTS names a folder.
    static void screen_shot(const std::string& name) {
        const char* folder = std::getenv("ZEPH_E2E_SCREENSHOTS");
        if (!folder || !*folder) return;
        web_->wait_for_frames();  // the main window's last frames painted
        auto capture = zeph::test::capture_screen();
        ASSERT_TRUE(capture);
        std::ofstream(fs::path(folder) / (name + ".ppm"), std::ios::binary) << capture->ppm();
    }
};

TEST_F(DesktopPreview, WithoutAPreviewTheCommandsDoNothingAndAScriptAddressOpensNothing) {
    wait_for_bridge();
    past_chooser();
    EXPECT_EQ(invoke("preview_get_url"), Json({{"ok", ""}}));
    EXPECT_EQ(invoke("preview_close"), Json({{"ok", nullptr}}));
    EXPECT_EQ(invoke("preview_reload"), Json({{"ok", nullptr}}));
    EXPECT_EQ(invoke("preview_eval", {{"js", "1"}}), Json({{"ok", nullptr}}));
    EXPECT_EQ(invoke("preview_screenshot_and_send"), Json({{"err", "Preview screenshot not yet supported on this platform"}}));
    EXPECT_EQ(invoke("preview_navigate", {{"url", "javascript:alert(document.domain)"}}),
              Json({{"err", "Invalid URL: javascript:alert(document.domain)"}}));
    EXPECT_FALSE(zeph::test::window_rect(kPreviewTitle));
    EXPECT_EQ(destroyed_lines(), 0u);
}

TEST_F(DesktopPreview, AServerAnnouncedInATabOpensBesideTheMainWindowFollowsItAndSharesTheScreen) {
    advanced_with_one_terminal();
    const fs::path site = home_->path() / "site";
    fs::create_directories(site);
    std::ofstream(site / "index.html") << "<!doctype html><h1>served by python</h1>";
    const auto before = destroyed_lines();
    type("cd '" + site.string() + "' && python3 -m http.server 5173 --bind 127.0.0.1\r");
    ASSERT_TRUE(wait_for_screen("Serving HTTP")) << screen();

    // Opened for the first address announced, at the main window's right outer edge.
    auto main = zeph::test::window_rect(kMainTitle);
    ASSERT_TRUE(main);
    auto preview = wait_for_rect(kPreviewTitle, [](auto&) { return true; });
    ASSERT_TRUE(preview) << "no preview window";
    EXPECT_EQ(*preview, (zeph::test::ScreenRect{main->x + main->width, main->y, 500, main->height})) << describe(preview);
    ASSERT_TRUE(wait_for_screen("\"GET / HTTP/1.1\" 200")) << screen();
    EXPECT_EQ(wait_for_value("!!document.querySelector(\"[data-testid=sidebar] button[data-tip='Preview'] [data-dot]\")", true),
              true);
    // The page is the program's own, from its private folder, with nothing of the app's bridge in it.
    EXPECT_EQ(invoke("preview_get_url"),
              Json({{"ok", "file://" + (home_->path() / "run" / "zephforge" / "zephforge-preview.html").string()}}));
    ASSERT_TRUE(wait_until([&] {
        report_from_preview(
            "{ url: document.getElementById('url').value, bridge: typeof window.__ZEPH_BRIDGE__,"
            " handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zeph) }");
        std::this_thread::sleep_for(200ms);
        auto got = reports();
        return !got.empty() && got.back()["url"] == "http://localhost:5173";
    })) << Json(reports()).dump();
    EXPECT_EQ(reports().back(), (Json{{"url", "http://localhost:5173"}, {"bridge", "undefined"}, {"handler", "undefined"}}));
    screen_shot("issue26-preview-docked");

    // The main window moved and resized by someone else: the preview goes along.
    ASSERT_TRUE(zeph::test::move_window(kMainTitle, 40, 30));
    preview = wait_for_rect(kPreviewTitle, [&](auto& r) { return r.x == 40 + main->width && r.y == 30; });
    EXPECT_EQ(preview->x, 40 + main->width) << describe(preview);
    ASSERT_TRUE(zeph::test::resize_window(kMainTitle, 1100, 700));
    preview = wait_for_rect(kPreviewTitle, [](auto& r) { return r.x == 1140 && r.height == 700; });
    EXPECT_EQ(*preview, (zeph::test::ScreenRect{1140, 30, 500, 700})) << describe(preview);

    // Split view: the main window in the left third, the preview in the rest, full height.
    click("[data-testid=sidebar] button[data-tip='Split View']");
    main = wait_for_rect(kMainTitle, [](auto& r) { return r == zeph::test::ScreenRect{0, 0, 900, 1000}; });
    EXPECT_EQ(*main, (zeph::test::ScreenRect{0, 0, 900, 1000})) << describe(main);
    preview = wait_for_rect(kPreviewTitle, [](auto& r) { return r == zeph::test::ScreenRect{900, 0, 1800, 1000}; });
    EXPECT_EQ(*preview, (zeph::test::ScreenRect{900, 0, 1800, 1000})) << describe(preview);
    screen_shot("issue26-preview-split");

    EXPECT_EQ(invoke("preview_close"), Json({{"ok", nullptr}}));
    EXPECT_TRUE(wait_until([] { return !zeph::test::window_rect(kPreviewTitle); }));
    EXPECT_TRUE(wait_until([&] { return destroyed_lines() == before + 1; })) << program_log();
    EXPECT_EQ(invoke("preview_get_url"), Json({{"ok", ""}}));
    type("\uE009c\uE000");
    // The main window back as the other tests know it.
    ASSERT_TRUE(zeph::test::resize_window(kMainTitle, 1200, 800));
    ASSERT_TRUE(zeph::test::move_window(kMainTitle, 0, 0));
}

TEST_F(DesktopPreview, InBeginnerModeQuietAfterAPromptsOutputReloadsThePreview) {
    // A shell tab, then beginner mode: the prompt bar under it.
    advanced_with_one_terminal();
    click("[data-testid=sidebar] button[data-tip='Switch to Beginner']");
    ASSERT_TRUE(wait_until([] { return !element("[data-testid=prompt-bar]").empty(); }));
    const std::string page = "http://127.0.0.1:" + std::to_string(frame_port_) + "/count";
    const auto loads = count_loads().size();
    ASSERT_EQ(invoke("preview_navigate", {{"url", page}}), Json({{"ok", nullptr}}));
    ASSERT_TRUE(wait_until([&] { return count_loads().size() == loads + 1; })) << count_loads().size();

    // So that a missed reload says which side missed it: the screens the prompt bar hears and
    // whether the bar was made anew, on the page's side; each new address of the preview's frame
    // (a reload goes through about:blank), on the preview's.
    run(R"JS(
window.__e2ePage = [];
if (!window.__e2eWatching) {
  window.__e2eWatching = true;
  const note = (what) => window.__e2ePage.push(Date.now() + ' ' + what);
  window.addEventListener('terminal-buffer', (e) => note('screen of ' + e.detail.sessionId));
  let bar = document.querySelector('[data-testid=prompt-bar]');
  new MutationObserver(() => {
    const now = document.querySelector('[data-testid=prompt-bar]');
    if (now !== bar) note(now ? 'prompt bar made' : 'prompt bar gone');
    bar = now;
  }).observe(document.body, { childList: true, subtree: true });
}
done(true);
)JS");
    const std::string report = "http://127.0.0.1:" + std::to_string(frame_port_) + "/report?";
    ASSERT_EQ(invoke("preview_eval", {{"js",
                                       "(function(){var f=document.getElementById('frame');new MutationObserver(function(){"
                                       "new Image().src='" +
                                           report +
                                           "'+new URLSearchParams({frame_src:f.getAttribute('src')});"
                                           "}).observe(f,{attributes:true,attributeFilter:['src']});})();"}}),
              Json({{"ok", nullptr}}));
    type_into("[data-testid=prompt-bar] input", "echo quiet_after_$((6*7))\uE007");
    const auto submitted = now_ms();
    ASSERT_TRUE(wait_until([] {
        std::string text = run("done(document.querySelector('[data-terminal-area] .xterm-rows')?.innerText ?? '')");
        return text.find("quiet_after_42") != std::string::npos;
    }));
    const bool reloaded = wait_until([&] { return count_loads().size() == loads + 2; });
    if (!reloaded) {
        const auto before = reports().size();
        report_from_preview("{ url: document.getElementById('url').value, frame: document.getElementById('frame').src }");
        wait_until([&] { return reports().size() > before; }, 5s);
    }
    ASSERT_TRUE(reloaded) << count_loads().size() << " loads; submitted at " << submitted
                          << "; the page: " << run("done(window.__e2ePage)").dump() << "; the field: "
                          << run("done(document.querySelector('[data-testid=prompt-bar] input')?.value ?? null)").dump()
                          << "; the preview: " << Json(reports()).dump() << "; the terminal: "
                          << run("done(document.querySelector('[data-terminal-area] .xterm-rows')?.innerText ?? '')").dump()
                          << "\n"
                          << program_log();
    // Three seconds of quiet after the output came, so never sooner than that after the prompt.
    EXPECT_GE(count_loads().back() - submitted, 2900);

    // The page's own close button closes its window.
    EXPECT_EQ(invoke("preview_eval", {{"js", "document.querySelector('button[title=Close]').click()"}}), Json({{"ok", nullptr}}));
    EXPECT_TRUE(wait_until([] { return !zeph::test::window_rect(kPreviewTitle); }));
    click("[data-testid=sidebar] button[data-tip='Switch to Advanced']");
}

// A reload blanks the frame, then shows the address again. On a busy machine the answer to the
// blank page's navigation can come in late, once the address is set again and while the page's
// process is busy: the address must still load. Here the program and the preview's page process
// are stopped around the reload so that those answers come in that order.
TEST_F(DesktopPreview, AReloadWhoseBlankPageIsAnsweredLateStillLoadsTheAddress) {
    wait_for_bridge();
    past_chooser();
    auto page_processes = [] {
        std::set<std::string> pids;
        for (const auto& process : zeph::test::own_processes_named({"WebKitWebProces"})) pids.insert(process.filename().string());
        return pids;
    };
    const auto before = page_processes();
    const auto loads = count_loads().size();
    ASSERT_EQ(invoke("preview_navigate", {{"url", "http://127.0.0.1:" + std::to_string(frame_port_) + "/count"}}),
              Json({{"ok", nullptr}}));
    ASSERT_TRUE(wait_until([&] { return count_loads().size() == loads + 1; }));
    std::vector<std::string> added;
    for (const auto& pid : page_processes())
        if (!before.contains(pid)) added.push_back(pid);
    ASSERT_EQ(added.size(), 1u) << "the preview's page process";
    const pid_t preview_page = std::stoi(added[0]);
    const pid_t program = static_cast<pid_t>(program_pid(program_));
    ASSERT_GT(program, 0);
    // Busy for a while after each address it is given, as a page's process on a loaded machine.
    ASSERT_EQ(invoke("preview_eval", {{"js",
                                       "(function(){var f=document.getElementById('frame');new MutationObserver(function(){"
                                       "if(f.getAttribute('src')==='about:blank')return;"
                                       "var t=Date.now();while(Date.now()-t<150){}"
                                       "}).observe(f,{attributes:true,attributeFilter:['src']});})();"}}),
              Json({{"ok", nullptr}}));
    for (int round = 1; round <= 3; ++round) {
        const auto now = count_loads().size();
        // Both go on whatever fails here, so that the cases after find them running.
        struct Resume {
            pid_t first, second;
            ~Resume() {
                ::kill(first, SIGCONT);
                ::kill(second, SIGCONT);
            }
        } resume{preview_page, program};
        // The reload's script waits in the stopped page process; the program stops before that
        // process asks it about the blank page, and answers only once the address is set again.
        ASSERT_EQ(::kill(preview_page, SIGSTOP), 0);
        ASSERT_EQ(invoke("preview_reload"), Json({{"ok", nullptr}}));
        ASSERT_EQ(::kill(program, SIGSTOP), 0);
        ASSERT_EQ(::kill(preview_page, SIGCONT), 0);
        std::this_thread::sleep_for(100ms);
        ASSERT_EQ(::kill(program, SIGCONT), 0);
        EXPECT_TRUE(wait_until([&] { return count_loads().size() > now; }, 10s)) << "round " << round;
    }
    screen_shot("preview-after-late-reload");
    EXPECT_EQ(invoke("preview_close"), Json({{"ok", nullptr}}));
    EXPECT_TRUE(wait_until([] { return !zeph::test::window_rect(kPreviewTitle); }));
}

TEST_F(DesktopPreview, AHandOffFileOpensTheNewSessionDialogForItsFolderOnceAndIsGone) {
    advanced_with_one_terminal();
    const char* username = std::getenv("USERNAME");
    const char* user = std::getenv("USER");
    std::string name = username && *username ? username : user && *user ? user : zeph::platform::user_name().value_or("default");
    const fs::path handoff = home_->path() / "run" / ("zephforge-open-folder-" + name);
    const fs::path demo = home_->path() / "home" / "ZephForge" / "demo";
    fs::create_directories(demo);
    std::ofstream(home_->path() / "plain.txt") << "not a folder";

    // A plain file: consumed, and nothing opens.
    std::ofstream(handoff) << (home_->path() / "plain.txt").string() << "\r\n";
    ASSERT_TRUE(wait_until([&] { return !fs::exists(handoff); }));
    // An event of that poll went out before a round trip of our own through the page's events,
    // and is drawn by two frames after that.
    EXPECT_EQ(run(R"JS(
const bridge = window.__ZEPH_BRIDGE__;
let eventId;
const handler = bridge.transformCallback(() => {
  window.__ZEPH_EVENTS__.unregisterListener('e2e-marker', eventId);
  bridge.invoke('plugin:event|unlisten', { event: 'e2e-marker', eventId })
    .then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));
});
bridge.invoke('plugin:event|listen', { event: 'e2e-marker', target: { kind: 'Any' }, handler }).then((id) => {
  eventId = id;
  return bridge.invoke('plugin:event|emit', { event: 'e2e-marker', payload: 1 });
}).catch((e) => done({ err: String(e) }));
)JS"),
              true);
    EXPECT_TRUE(element("[data-testid=new-session-dialog]").empty());

    std::ofstream(handoff) << demo.string() << "\r\n";
    const auto written = now_ms();
    ASSERT_TRUE(wait_until([] { return !element("[data-testid=new-session-dialog]").empty(); })) << "no dialog";
    EXPECT_LT(now_ms() - written, 5000);
    EXPECT_FALSE(fs::exists(handoff));
    // Named after the folder, the name selected to be typed over.
    const std::string field = "document.querySelector('[data-testid=new-session-dialog] input')";
    EXPECT_EQ(wait_for_value(field + "?.value", "demo"), "demo");
    // The dialog takes the keyboard once it has drawn, so the selection is waited for.
    EXPECT_EQ(
        wait_for_value("[" + field + ".selectionStart, " + field + ".selectionEnd, document.activeElement === " + field + "]",
                       Json({0, 4, true})),
        Json({0, 4, true}));
    screenshot("issue26-open-folder-dialog");
    click_xpath("//div[@data-testid='new-session-dialog']//button[text()='Create']");
    ASSERT_TRUE(wait_until([] { return element("[data-testid=new-session-dialog]").empty(); }));
    ASSERT_TRUE(wait_for_screen([](const std::string& text) {
        return text.find("$ ") != std::string::npos || text.find("# ") != std::string::npos;
    })) << screen();
    type("pwd\r");
    EXPECT_TRUE(wait_for_screen("\n" + demo.string())) << screen();
    click("[data-testid=tab-bar] button[title='Close all tabs']");
}

// Split view on the screens people have, where a third is less than the main window's least
// width (800): the preview takes what the main window really left, so all of it stays on the
// screen. Run on 1920x1080 and 1366x768 screens (see CMakeLists.txt).
class DesktopSplit : public DesktopPreview {};

TEST_F(DesktopSplit, ThePreviewTakesTheScreenTheMainWindowLeavesAtItsLeastWidth) {
    advanced_with_one_terminal();
    auto screen = zeph::test::capture_screen();
    ASSERT_TRUE(screen);
    const int width = screen->width, height = screen->height;
    ASSERT_LT(width / 3, 800) << "a screen whose third holds the main window";
    click("[data-testid=sidebar] button[data-tip='Split View']");
    const zeph::test::ScreenRect left{0, 0, 800, height}, right{800, 0, width - 800, height};
    auto main = wait_for_rect(kMainTitle, [&](auto& r) { return r == left; });
    ASSERT_TRUE(main);
    EXPECT_EQ(*main, left) << describe(main);
    auto preview = wait_for_rect(kPreviewTitle, [&](auto& r) { return r == right; });
    ASSERT_TRUE(preview);
    EXPECT_EQ(*preview, right) << describe(preview);
    // The tool bar is drawn to its right end on the screen, and its close button is there.
    Rgb end;
    wait_until([&] { return (end = pixel(right.x + right.width - 2, 2)) == kToolBar; });
    EXPECT_EQ(end, kToolBar) << describe(end);
    const auto before = reports().size();
    report_from_preview("{ right: Math.round(document.querySelector('button[title=Close]').getBoundingClientRect().right) }");
    ASSERT_TRUE(wait_until([&] { return reports().size() > before; }));
    EXPECT_LE(preview->x + std::stoi(reports().back()["right"].get<std::string>()), width) << Json(reports()).dump();
    screen_shot("issue35-12-split-" + std::to_string(width) + "x" + std::to_string(height));

    EXPECT_EQ(invoke("preview_close"), Json({{"ok", nullptr}}));
    EXPECT_TRUE(wait_until([] { return !zeph::test::window_rect(kPreviewTitle); }));
    ASSERT_TRUE(zeph::test::resize_window(kMainTitle, 1200, 800));
    ASSERT_TRUE(zeph::test::move_window(kMainTitle, 0, 0));
}

// A page that sets no background of its own is drawn on white, as a browser shows it; the
// tool bar above it stays dark.
TEST_F(DesktopPreview, APageWithoutABackgroundIsOnWhiteUnderTheDarkToolBar) {
    wait_for_bridge();
    past_chooser();
    const auto loads = count_loads().size();
    ASSERT_EQ(invoke("preview_navigate", {{"url", "http://127.0.0.1:" + std::to_string(frame_port_) + "/count"}}),
              Json({{"ok", nullptr}}));
    ASSERT_TRUE(wait_until([&] { return count_loads().size() > loads; }));
    auto preview = wait_for_rect(kPreviewTitle, [](auto&) { return true; });
    ASSERT_TRUE(preview);
    // Below the page's heading, and the bar's padding at its left end.
    const int page_x = preview->x + preview->width / 2, page_y = preview->y + preview->height - 20;
    Rgb page;
    wait_until([&] { return (page = pixel(page_x, page_y)) == Rgb{255, 255, 255}; });
    EXPECT_EQ(page, (Rgb{255, 255, 255})) << describe(page);
    const Rgb bar = pixel(preview->x + 2, preview->y + 2);
    EXPECT_EQ(bar, kToolBar) << describe(bar);
    screen_shot("issue35-14-preview-page-on-white");
    EXPECT_EQ(invoke("preview_close"), Json({{"ok", nullptr}}));
    EXPECT_TRUE(wait_until([] { return !zeph::test::window_rect(kPreviewTitle); }));
}
