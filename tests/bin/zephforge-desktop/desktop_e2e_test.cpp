// The real program in a real window, driven through WebKitWebDriver: the page's bridge calls
// commands and hears events, a frame of another origin gets nothing, the policy holds, set-up
// logs what it did and a terminal works. Runs under a private X server (see CMakeLists.txt)
// with a private home.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/mux_daemon.h"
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

constexpr const char* kStartupLine = "[INFO] [app] ZephForge desktop started (build 2026-05-01a)\n";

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

        frame_port_ = free_port();
        server_ = new httplib::Server();
        server_->Get("/frame.html", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kForeignFrame, "text/html");
        });
        server_thread_ = new std::thread([] { server_->listen("127.0.0.1", frame_port_); });

        int port = free_port();
        std::string port_arg = "--port=" + std::to_string(port);
        const char* argv[] = {"WebKitWebDriver", port_arg.c_str(), nullptr};
        // The program inherits the driver's standard streams: its log lines land in one file.
        log_ = home_->path() / "program.log";
        posix_spawn_file_actions_t streams;
        posix_spawn_file_actions_init(&streams);
        posix_spawn_file_actions_addopen(&streams, 1, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&streams, 1, 2);
        ASSERT_EQ(::posix_spawnp(&driver_pid_, "WebKitWebDriver", &streams, nullptr, const_cast<char**>(argv), environ), 0);
        posix_spawn_file_actions_destroy(&streams);
        driver_ = new httplib::Client("127.0.0.1", port);
        driver_->set_read_timeout(60, 0);
        for (int i = 0; i < 100; ++i) {
            if (auto r = driver_->Get("/status"); r && r->status == 200) break;
            std::this_thread::sleep_for(50ms);
        }
        // The start-up line goes to the listeners of its moment only: a start whose page came up
        // too late to hear it is tried again with a fresh program.
        for (int attempt = 0; attempt < 3 && !in_time_; ++attempt) {
            if (!session_.empty()) driver_->Delete("/session/" + session_);
            start_session();
        }
    }

    // Starts the program and, first of all, a page listener for the debug log, as soon as the
    // app's document has its bridge (injected at document start).
    static void start_session() {
        Json caps = {{"capabilities",
                      {{"alwaysMatch",
                        {{"webkitgtk:browserOptions", {{"binary", program_.string()}, {"args", Json::array()}}}}}}}};
        log_start_ = program_log().size();
        started_ms_ = now_ms();
        auto r = driver_->Post("/session", caps.dump(), "application/json");
        ASSERT_TRUE(r) << "no answer from WebKitWebDriver";
        ASSERT_EQ(r->status, 200) << r->body;
        session_ = Json::parse(r->body)["value"]["sessionId"];
        for (int i = 0; i < 1000; ++i) {
            Json listening = run(R"JS(
const bridge = window.__ZEPH_BRIDGE__;
if (!bridge || location.protocol !== 'zeph:') {
  done(false);
} else {
  window.__e2eDebugLog = [];
  const handler = bridge.transformCallback((e) => window.__e2eDebugLog.push({ at: Date.now(), entry: e.payload,
                                                                            keys: Object.keys(e.payload) }));
  bridge.invoke('plugin:event|listen', { event: 'debug-log', target: { kind: 'Any' }, handler })
    .then(() => done(true), () => done(false));
}
)JS");
            if (listening == true) break;
            std::this_thread::sleep_for(5ms);
        }
        // The line reaches standard error before it is sent: not written yet means not sent yet.
        in_time_ = program_log().find(kStartupLine, log_start_) == std::string::npos;
    }

    static void restart_program() {
        driver_->Delete("/session/" + session_);
        session_.clear();
        start_session();
    }

    static std::int64_t now_ms() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    // The program's standard output and error so far.
    static std::string program_log() {
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static bool wait_for_log(const std::string& needle) {
        for (int i = 0; i < 200; ++i) {
            if (program_log().find(needle) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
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
        delete reaper_;  // ends the daemon the suite brought about
        delete home_;
        driver_ = nullptr;
        server_ = nullptr;
        server_thread_ = nullptr;
        reaper_ = nullptr;
        home_ = nullptr;
        session_.clear();
        in_time_ = false;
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

    static constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

    // The WebDriver reference of the first element that `css` matches, or "".
    static std::string element(const std::string& css) {
        Json request = {{"using", "css selector"}, {"value", css}};
        auto r = driver_->Post(session_path("/element"), request.dump(), "application/json");
        if (!r || r->status != 200) return "";
        auto value = Json::parse(r->body)["value"];
        return value.is_object() && value.contains(kElementKey) ? value[kElementKey].get<std::string>() : "";
    }

    static void click(const std::string& css) {
        std::string id = element(css);
        ASSERT_FALSE(id.empty()) << "nothing matches " << css;
        auto r = driver_->Post(session_path("/element/" + id + "/click"), "{}", "application/json");
        ASSERT_TRUE(r && r->status == 200) << css << ": " << (r ? r->body : "no answer");
    }

    static void hover(const std::string& css) {
        std::string id = element(css);
        ASSERT_FALSE(id.empty()) << "nothing matches " << css;
        Json move = {{"type", "pointer"},
                     {"id", "mouse"},
                     {"parameters", {{"pointerType", "mouse"}}},
                     {"actions", {{{"type", "pointerMove"}, {"duration", 0}, {"origin", {{kElementKey, id}}}, {"x", 0}, {"y", 0}}}}};
        auto r = driver_->Post(session_path("/actions"), Json{{"actions", {move}}}.dump(), "application/json");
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

    // Opens a shell tab from the empty state or the tab strip and waits for its prompt.
    static void open_terminal() {
        // React renders after the load ends: wait until one of the two buttons is there.
        const char* empty_state = "[data-testid=empty-state] button";
        const char* new_tab = "[data-testid=tab-bar] button[title='New tab']";
        ASSERT_TRUE(zeph::test::wait_until([&] { return !element(empty_state).empty() || !element(new_tab).empty(); }))
            << "neither the empty state nor the tab bar came up";
        if (!element(empty_state).empty()) click(empty_state);
        else click(new_tab);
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

    static inline bool with_daemon_ = false;
    static inline zeph::test::DaemonReaper* reaper_ = nullptr;
    static inline zeph::test::TempHome* home_ = nullptr;
    static inline fs::path opened_;
    static inline fs::path program_;
    static inline fs::path log_;
    static inline std::int64_t started_ms_ = 0;
    static inline std::size_t log_start_ = 0;  // where the current program's lines begin
    static inline bool in_time_ = false;
    static inline httplib::Server* server_ = nullptr;
    static inline std::thread* server_thread_ = nullptr;
    static inline int frame_port_ = 0;
    static inline pid_t driver_pid_ = 0;
    static inline httplib::Client* driver_ = nullptr;
    static inline std::string session_;
};

// First: later tests reload the page, which takes its listener away.
TEST_F(Desktop, TheStartUpLineIsLoggedAboutTwoSecondsAfterStart) {
    ASSERT_TRUE(in_time_) << "the page never came up within two seconds of set-up";
    Json entries;
    for (int i = 0; i < 200; ++i) {
        entries = run("done(window.__e2eDebugLog.filter((e) => e.entry.type === 'log'))");
        if (entries.is_array() && !entries.empty()) break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(entries.is_array() && entries.size() == 1) << entries.dump();
    const Json& e = entries[0];
    EXPECT_EQ(e["keys"], Json({"type", "timestamp", "level", "source", "message"}));
    EXPECT_EQ(e["entry"]["level"], "info");
    EXPECT_EQ(e["entry"]["source"], "app");
    EXPECT_EQ(e["entry"]["message"], "ZephForge desktop started (build 2026-05-01a)");
    EXPECT_NEAR(e["entry"]["timestamp"].get<double>(), e["at"].get<double>() / 1000, 2);
    // Two seconds after set-up, which itself comes after the start.
    EXPECT_GE(e["at"].get<std::int64_t>() - started_ms_, 2000);
    EXPECT_LT(e["at"].get<std::int64_t>() - started_ms_, 15000);
    EXPECT_TRUE(wait_for_log(kStartupLine)) << program_log();
}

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

TEST_F(Desktop, WithoutTheDaemonProgramThePreStartSaysSoAndTheWindowWorks) {
    // The program runs from a folder with no zeph-mux beside it.
    EXPECT_TRUE(wait_for_log("[mux] daemon pre-spawn failed: zeph-mux binary not found next to the current executable"
                             "  (will retry on first terminal)\n"))
        << program_log();
    EXPECT_NE(program_log().find("[webview] microphone/camera permissions auto-granted"), std::string::npos);
    EXPECT_NE(program_log().find("[Power] "), std::string::npos);
    wait_for_bridge();
    EXPECT_EQ(run("window.__ZEPH_BRIDGE__.invoke('list_sessions', {}).then(done, (e) => done({ err: e }))"),
              Json::array());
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

    // A size preset: the content area takes its logical size.
    auto resize_to = [&](const std::string& id, const Json& expected) {
        run("window.__ZEPH_BRIDGE__.invoke('plugin:event|emit', { event: 'menu-action', payload: '" + id +
            "' }).then(done, done)");
        Json size;
        for (int i = 0; i < 60; ++i) {
            size = run("window.__ZEPH_BRIDGE__.invoke('plugin:window|inner_size').then(done, (e) => done({ err: e }))");
            if (size == expected) break;
            std::this_thread::sleep_for(50ms);
        }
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
    click("[data-menu=View]");
    hover("[data-menu-item=Theme]");  // a click on a submenu entry toggles it: hovering opens it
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
        auto r = driver_->Post(session_path("/refresh"), "{}", "application/json");
        ASSERT_TRUE(r);
        wait_for_bridge();
        watch_for_discards();
        open_terminal();
    }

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
        EXPECT_TRUE(wait_for_screen([](const std::string& text) { return text.find("\nAFTER\n") != std::string::npos; },
                                    6000))
            << screen();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        std::printf("[ flood ] %s tab: %s bytes to AFTER in %.1f s\n", daemon ? "daemon-backed" : "in-process",
                    bytes.c_str(), took.count());
        screenshot(std::string("issue15-flood-") + (daemon ? "daemon" : "inproc"));

        type("yes \"flood line\"\n");
        ASSERT_TRUE(wait_for_screen([](const std::string& text) {
            return std::count(text.begin(), text.end(), '\n') > 10 && text.find("flood line\nflood line\n") != std::string::npos;
        }));
        const auto pressed = std::chrono::steady_clock::now();
        type("\uE009c\uE000");
        EXPECT_TRUE(wait_for_screen(prompt_after_interrupt, 200)) << screen();
        const std::chrono::duration<double> back = std::chrono::steady_clock::now() - pressed;
        std::printf("[ flood ] %s tab: prompt back %.2f s after Ctrl+C\n", daemon ? "daemon-backed" : "in-process",
                    back.count());
        screenshot(std::string("issue15-ctrl-c-") + (daemon ? "daemon" : "inproc"));
        EXPECT_EQ(discards(), Json::array());
    }
}

TEST_F(DesktopTerminals, TheShellsSizeIsTheGridAfterEveryThemeAndFontChange) {
    open_tab(false);
    int round = 0;
    for (const char* action : {"theme-retro", "theme-kids", "font-family-fira-code", "font-size-large",
                               "line-height-spacious", "font-family-press-start-2p", "theme-zeph-dark",
                               "font-family-default"}) {
        SCOPED_TRACE(action);
        run(std::string("window.__ZEPH_BRIDGE__.invoke('plugin:event|emit', { event: 'menu-action', payload: '") +
            action + "' }).then(done, done)");
        // Settled once the grid reads the same twice, half a second apart.
        Json grid, before;
        ASSERT_TRUE(zeph::test::wait_until([&] {
            before = grid;
            std::this_thread::sleep_for(500ms);
            grid = run("done(document.querySelectorAll('[data-terminal-focused=true] .xterm-rows > div').length)");
            return grid == before;
        }, 20s));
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
        for (int i = 0; i < 300; ++i) {
            if (read(file).find(needle) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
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

TEST_F(DesktopDaemon, ASilentPipeGetsTheDaemonStartedFromBesideTheProgram) {
    start_program();
    EXPECT_TRUE(wait_for(log_, "[mux] daemon pre-spawned / reachable\n")) << read(log_);
    EXPECT_NE(read(log_).find("[mux] spawned daemon: " + (app_ / "zeph-mux").string() + "\n"), std::string::npos)
        << read(log_);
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

}  // namespace
