// The real program in a real window, driven through WebKitWebDriver: the page's bridge calls
// commands and hears events, a frame of another origin gets nothing, the policy holds.
// Runs under a private X server (see CMakeLists.txt) with a private home.
#include <chrono>
#include <csignal>
#include <fstream>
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
        Json caps = {{"capabilities",
                      {{"alwaysMatch",
                        {{"webkitgtk:browserOptions", {{"binary", ZEPH_DESKTOP_BINARY}, {"args", Json::array()}}}}}}}};
        auto r = driver_->Post("/session", caps.dump(), "application/json");
        ASSERT_TRUE(r) << "no answer from WebKitWebDriver";
        ASSERT_EQ(r->status, 200) << r->body;
        session_ = Json::parse(r->body)["value"]["sessionId"];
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

}  // namespace
