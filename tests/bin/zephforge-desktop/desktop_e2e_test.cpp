// The real program in a real window, driven through WebKitWebDriver: the page's bridge calls
// commands and hears events, a frame of another origin gets nothing, the policy holds.
// Runs under a private X server (see CMakeLists.txt) with a private home.
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <thread>

#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/temp_home.h"
#include "testing/wait.h"

extern char** environ;

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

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
        const char* path = std::getenv("PATH");
        home_->set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
        home_->set("ZEPHFORGE_AUTOMATION", "1");
        // Terminals run bash with its plain prompt ("bash-5.2$ "), whatever the account's shell.
        home_->set("SHELL", "/bin/bash");

        frame_port_ = free_port();
        server_ = new httplib::Server();
        server_->Get("/frame.html", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kForeignFrame, "text/html");
        });
        server_thread_ = new std::thread([] { server_->listen("127.0.0.1", frame_port_); });

        int port = free_port();
        std::string port_arg = "--port=" + std::to_string(port);
        const char* argv[] = {"WebKitWebDriver", port_arg.c_str(), nullptr};
        ASSERT_EQ(::posix_spawnp(&driver_pid_, "WebKitWebDriver", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        driver_ = new httplib::Client("127.0.0.1", port);
        driver_->set_read_timeout(60, 0);
        for (int i = 0; i < 100; ++i) {
            if (auto r = driver_->Get("/status"); r && r->status == 200) break;
            std::this_thread::sleep_for(50ms);
        }
        start_program();
    }

    // A WebDriver session is one run of the program.
    static void start_program() {
        Json caps = {{"capabilities",
                      {{"alwaysMatch",
                        {{"webkitgtk:browserOptions", {{"binary", ZEPH_DESKTOP_BINARY}, {"args", Json::array()}}}}}}}};
        auto r = driver_->Post("/session", caps.dump(), "application/json");
        ASSERT_TRUE(r) << "no answer from WebKitWebDriver";
        ASSERT_EQ(r->status, 200) << r->body;
        session_ = Json::parse(r->body)["value"]["sessionId"];
    }

    static void restart_program() {
        driver_->Delete("/session/" + session_);
        session_.clear();
        start_program();
    }

    static void TearDownTestSuite() {
        if (driver_ && !session_.empty()) driver_->Delete("/session/" + session_);
        if (driver_pid_ > 0) {
            ::kill(driver_pid_, SIGTERM);
            ::waitpid(driver_pid_, nullptr, 0);
        }
        delete driver_;
        if (server_) server_->stop();
        if (server_thread_) server_thread_->join();
        delete server_thread_;
        delete server_;
        delete home_;
    }

    // Runs `body` in the page as an async script; `done(value)` ends it.
    static Json run(const std::string& body) {
        Json request = {{"script", "const done = arguments[arguments.length - 1];\n" + body}, {"args", Json::array()}};
        auto r = driver_->Post("/session/" + session_ + "/execute/async", request.dump(), "application/json");
        if (!r) return Json{{"transport", "no answer"}};
        auto answer = Json::parse(r->body, nullptr, false);
        if (r->status != 200) ADD_FAILURE() << r->body;
        return answer.is_object() ? answer["value"] : Json();
    }

    // Polls a page expression until it gives `want` or the time is up; gives its last value.
    static Json wait_for_value(const std::string& expression, const Json& want, int tries = 100) {
        Json got;
        for (int i = 0; i < tries; ++i) {
            got = run("done(" + expression + ")");
            if (got == want) break;
            std::this_thread::sleep_for(50ms);
        }
        return got;
    }

    static std::string session_path(const std::string& rest) { return "/session/" + session_ + rest; }

    // The WebDriver reference of the first element that `css` matches, or "".
    static std::string element(const std::string& css) {
        Json request = {{"using", "css selector"}, {"value", css}};
        auto r = driver_->Post(session_path("/element"), request.dump(), "application/json");
        if (!r || r->status != 200) return "";
        auto value = Json::parse(r->body)["value"];
        return value.begin() == value.end() ? "" : value.begin()->get<std::string>();
    }

    static void click(const std::string& css) {
        std::string id = element(css);
        ASSERT_FALSE(id.empty()) << "nothing matches " << css;
        auto r = driver_->Post(session_path("/element/" + id + "/click"), "{}", "application/json");
        ASSERT_TRUE(r && r->status == 200) << css << ": " << (r ? r->body : "no answer");
    }

    // Keys into the active terminal's widget, as a user types them.
    static void type(const std::string& keys) {
        std::string id = element("[data-terminal-focused=true] .xterm-helper-textarea");
        ASSERT_FALSE(id.empty()) << "no focused terminal";
        Json request = {{"text", keys}};
        auto r = driver_->Post(session_path("/element/" + id + "/value"), request.dump(), "application/json");
        ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
    }

    // What the active terminal shows.
    static std::string screen() {
        Json text = run("done(document.querySelector('[data-terminal-focused=true] .xterm-rows')?.innerText ?? '')");
        return text.is_string() ? text.get<std::string>() : "";
    }

    static bool wait_for_screen(const std::function<bool(const std::string&)>& shows, int tries = 200) {
        for (int i = 0; i < tries; ++i) {
            if (shows(screen())) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    static bool wait_for_screen(const std::string& needle) {
        return wait_for_screen([&](const std::string& text) { return text.find(needle) != std::string::npos; });
    }

    // Saved for people to look at when ZEPH_E2E_SCREENSHOTS names a folder.
    static void screenshot(const std::string& name) {
        const char* folder = std::getenv("ZEPH_E2E_SCREENSHOTS");
        if (!folder || !*folder) return;
        std::this_thread::sleep_for(300ms);  // let the last frame paint
        auto r = driver_->Get(session_path("/screenshot"));
        ASSERT_TRUE(r && r->status == 200);
        std::ofstream out(fs::path(folder) / (name + ".png"), std::ios::binary);
        out << base64_decode(Json::parse(r->body)["value"].get<std::string>());
    }

    static std::string base64_decode(const std::string& text) {
        std::string out;
        unsigned bits = 0;
        int count = 0;
        for (char c : text) {
            int v = c >= 'A' && c <= 'Z'   ? c - 'A'
                    : c >= 'a' && c <= 'z' ? c - 'a' + 26
                    : c >= '0' && c <= '9' ? c - '0' + 52
                    : c == '+'             ? 62
                    : c == '/'             ? 63
                                           : -1;
            if (v < 0) continue;
            bits = (bits << 6) | unsigned(v);
            count += 6;
            if (count >= 8) {
                count -= 8;
                out.push_back(char((bits >> count) & 0xFF));
            }
        }
        return out;
    }

    // The terminal commands and the menu actions come with the command dispatcher.
    static bool has_terminals() {
        Json answer = run("window.__ZEPH_BRIDGE__.invoke('create_pty', {}).then(() => done(''), (e) => done(e))");
        return answer != "command create_pty not found";
    }

    // Opens a shell tab from the empty state or the tab strip and waits for its prompt.
    static void open_terminal() {
        if (!element("[data-testid=empty-state] button").empty()) click("[data-testid=empty-state] button");
        else click("[data-testid=tab-bar] button[title='New tab']");
        // bash's prompt: "$ " for a user, "# " for root.
        ASSERT_TRUE(wait_for_screen([](const std::string& text) {
            return text.find("$ ") != std::string::npos || text.find("# ") != std::string::npos;
        })) << "no prompt: " << screen();
    }

    static void wait_for_bridge() {
        for (int i = 0; i < 200; ++i) {
            if (run("done(!!window.__ZEPH_BRIDGE__ && document.readyState === 'complete')") == true) return;
            std::this_thread::sleep_for(50ms);
        }
        FAIL() << "the page's bridge never came up";
    }

    static inline zeph::test::TempHome* home_ = nullptr;
    static inline fs::path opened_;
    static inline httplib::Server* server_ = nullptr;
    static inline std::thread* server_thread_ = nullptr;
    static inline int frame_port_ = 0;
    static inline pid_t driver_pid_ = 0;
    static inline httplib::Client* driver_ = nullptr;
    static inline std::string session_;
};

TEST_F(Desktop, TheWindowShowsTheEmbeddedPageWithItsMenuBarAndEmptyState) {
    wait_for_bridge();
    EXPECT_EQ(run("done(location.href)"), "zeph://localhost/index.html");
    EXPECT_EQ(run("done(document.title)"), "ZephForge");
    EXPECT_EQ(wait_for_value("!!document.querySelector('[data-testid=menu-bar]')", true), true);
    const Json empty = "Advanced Mode\nNo terminals open\nNew Terminal";
    EXPECT_EQ(wait_for_value("document.querySelector('[data-testid=empty-state]')?.innerText", empty), empty);
    // The version comes through a command; the terminal fonts are among the embedded files.
    EXPECT_EQ(wait_for_value("document.querySelector('[data-testid=tab-bar]')?.innerText.trim()", "v0.1.126"),
              "v0.1.126");
    EXPECT_EQ(wait_for_value("document.fonts.check('14px \"Fira Code\"') || (document.fonts.load('14px \"Fira Code\"'), false)", true),
              true);
    screenshot("issue10-empty");
}

TEST_F(Desktop, TheWindowOpensAt1200By800AndStaysAbove800By500) {
    wait_for_bridge();
    auto size = run("window.__ZEPH_BRIDGE__.invoke('plugin:window|inner_size').then(done, (e) => done({ err: e }))");
    EXPECT_EQ(size, (Json{{"width", 1200}, {"height", 800}}));
    Json rect = {{"width", 300}, {"height", 200}};
    auto r = driver_->Post("/session/" + session_ + "/window/rect", rect.dump(), "application/json");
    ASSERT_TRUE(r);
    Json shrunk;
    for (int i = 0; i < 40; ++i) {
        shrunk = run("window.__ZEPH_BRIDGE__.invoke('plugin:window|inner_size').then(done, (e) => done({ err: e }))");
        if (shrunk != size) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(shrunk, (Json{{"width", 800}, {"height", 500}}));
    rect = {{"width", 1200}, {"height", 800}};
    driver_->Post("/session/" + session_ + "/window/rect", rect.dump(), "application/json");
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
let forged = [];
const handler = bridge.transformCallback((e) => forged.push(e.payload));
bridge.invoke('plugin:event|listen', { event: 'e2e-forged', target: { kind: 'Any' }, handler }).then(() => {
  window.addEventListener('message', (m) => {
    // Give a forged event time to arrive, had one been let through.
    setTimeout(() => done({ report: m.data, forged }), 500);
  }, { once: true });
  const f = document.createElement('iframe');
  f.src = ')JS" + frame + R"JS(';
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
const s = document.createElement('script');
s.textContent = 'window.__inlineRan = true';
document.head.appendChild(s);
setTimeout(() => done(window.__inlineRan === true), 100);
)JS");
    EXPECT_EQ(inline_ran, false);

    std::string away = "http://127.0.0.1:" + std::to_string(frame_port_) + "/frame.html";
    run("location.href = '" + away + "'; setTimeout(() => done(true), 1000);");
    wait_for_bridge();
    EXPECT_EQ(run("done(location.href)"), "zeph://localhost/index.html");
    std::string opened;
    for (int i = 0; i < 100 && opened.empty(); ++i) {
        std::ifstream in(opened_);
        std::getline(in, opened);
        if (opened.empty()) std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(opened, away);
}

TEST_F(Desktop, AReloadGetsANewWorkingBridge) {
    wait_for_bridge();
    auto r = driver_->Post("/session/" + session_ + "/refresh", "{}", "application/json");
    ASSERT_TRUE(r);
    wait_for_bridge();
    auto version = run("window.__ZEPH_BRIDGE__.invoke('plugin:app|version').then(done, (e) => done({ err: e }))");
    EXPECT_EQ(version, "0.1.126");
}

TEST_F(Desktop, ATerminalTabRunsAShellThatTypesCopiesAndPastes) {
    wait_for_bridge();
    if (!has_terminals()) GTEST_SKIP() << "this build has no terminal commands yet";
    open_terminal();
    EXPECT_EQ(run("done(document.querySelector('[data-tab-id]')?.dataset.tabId)"), "session-1");
    type("echo copy_me_$((6*7))\n");
    ASSERT_TRUE(wait_for_screen("\ncopy_me_42")) << screen();
    screenshot("issue10-shell");

    // A double click selects the word, which goes on the system clipboard.
    Json at = run(R"JS(
const rows = document.querySelector('[data-terminal-focused=true] .xterm-rows');
const walker = document.createTreeWalker(rows, NodeFilter.SHOW_TEXT);
let found = null;
for (let n = walker.nextNode(); n; n = walker.nextNode()) {
  const i = n.data.indexOf('copy_me_42');
  if (i >= 0 && !n.data.includes('echo')) {
    const range = document.createRange();
    range.setStart(n, i + 2);
    range.setEnd(n, i + 3);
    const r = range.getBoundingClientRect();
    found = { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  }
}
done(found);
)JS");
    ASSERT_TRUE(at.is_object()) << screen();
    Json pointer = {{"type", "pointer"},
                    {"id", "mouse"},
                    {"parameters", {{"pointerType", "mouse"}}},
                    {"actions",
                     {{{"type", "pointerMove"}, {"duration", 0}, {"origin", "viewport"}, {"x", at["x"]}, {"y", at["y"]}},
                      {{"type", "pointerDown"}, {"button", 0}},
                      {{"type", "pointerUp"}, {"button", 0}},
                      {{"type", "pointerDown"}, {"button", 0}},
                      {{"type", "pointerUp"}, {"button", 0}}}}};
    auto r = driver_->Post(session_path("/actions"), Json{{"actions", {pointer}}}.dump(), "application/json");
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
    Json clipboard;
    for (int i = 0; i < 100 && clipboard != "copy_me_42"; ++i) {
        clipboard = run("window.__ZEPH_BRIDGE__.invoke('read_clipboard', {}).then(done, (e) => done({ err: e }))");
        std::this_thread::sleep_for(50ms);
    }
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

TEST_F(Desktop, AReloadEndsTheOldPagesShellsAndItsOutputNeverReachesTheNewTab) {
    wait_for_bridge();
    if (!has_terminals()) GTEST_SKIP() << "this build has no terminal commands yet";
    if (element("[data-testid=empty-state]").empty()) click("[data-testid=tab-bar] button[title='Close all tabs']");
    open_terminal();
    type("echo \"P\"\"ID=$$;\"; sleep 0.5; echo old_page_\"output\"\n");
    ASSERT_TRUE(wait_for_screen("PID=")) << screen();
    const std::string text = screen();
    long pid = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + text.find("PID="), "PID=%ld;", &pid), 1) << text;

    auto r = driver_->Post(session_path("/refresh"), "{}", "application/json");
    ASSERT_TRUE(r);
    wait_for_bridge();
    open_terminal();
    EXPECT_EQ(run("done(document.querySelector('[data-tab-id]')?.dataset.tabId)"), "session-1");
    EXPECT_TRUE(zeph::test::wait_until([&] { return zeph::test::process_state(pid) == 0; })) << "the old shell lives on";
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(screen().find("old_page_output"), std::string::npos) << screen();
    type("echo new_page_$((2+2))\n");
    EXPECT_TRUE(wait_for_screen("\nnew_page_4")) << screen();
}

// Last: it restarts the program.
TEST_F(Desktop, AThemeChosenFromTheMenuBarSurvivesARestart) {
    wait_for_bridge();
    if (!has_terminals()) GTEST_SKIP() << "this build has no terminal commands yet";
    click("[data-menu=View]");
    click("[data-menu-item=Theme]");
    screenshot("issue10-menu");
    click("[data-menu-item=theme-light]");
    EXPECT_EQ(wait_for_value("document.documentElement.dataset.theme", "light"), "light");
    EXPECT_EQ(wait_for_value("getComputedStyle(document.body).backgroundColor", "rgb(250, 250, 250)"), "rgb(250, 250, 250)");
    EXPECT_EQ(run("done(localStorage.getItem('zeph-theme'))"), "light");
    screenshot("issue10-light");

    // The webview writes local storage behind the page's back: give it time to reach the disk.
    std::this_thread::sleep_for(1500ms);
    restart_program();
    wait_for_bridge();
    EXPECT_EQ(wait_for_value("document.documentElement.dataset.theme", "light"), "light");
    EXPECT_EQ(wait_for_value("getComputedStyle(document.body).backgroundColor", "rgb(250, 250, 250)"), "rgb(250, 250, 250)");
    open_terminal();
    screenshot("issue10-light-after-restart");
}

}  // namespace
