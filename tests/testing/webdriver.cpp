#include "testing/webdriver.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <httplib.h>

extern char** environ;

namespace zeph::test {

namespace {

// WebDriver's modifier keys (left and right Shift, Control, Alt, and Meta): held until the end of
// the request that presses them.
constexpr const char* kModifiers[] = {"\uE008", "\uE009", "\uE00A", "\uE03D", "\uE050", "\uE051", "\uE052", "\uE053"};

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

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

// The processes `pid` started that still run (the kernel lists them per thread).
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream list(task.path() / "children");
        for (pid_t child = 0; list >> child;) out.push_back(child);
    }
    return out;
}

std::string describe(const By& by) { return (by.strategy == "xpath" ? "xpath " : "") + by.value; }

// Refusals that a moment later may not hold: the element moved, was covered, was drawn anew.
bool passing(const std::string& error) {
    return error == "element not interactable" || error == "element click intercepted" || error == "stale element reference" ||
           error == "no such element";
}

// Ready for a click: in the document, scrolled into view, visible, its box the same over two
// frames, and the element itself (or something inside it) what a click at its centre hits.
constexpr const char* kClickable = R"JS(
const el = arguments[0];
const done = arguments[arguments.length - 1];
if (!el || !el.isConnected) return done('gone from the page');
const box = () => { const r = el.getBoundingClientRect(); return [r.left, r.top, r.width, r.height].join(' '); };
const inView = () => {
  const r = el.getBoundingClientRect();
  return r.left + r.width / 2 >= 0 && r.top + r.height / 2 >= 0 &&
         r.left + r.width / 2 < innerWidth && r.top + r.height / 2 < innerHeight;
};
if (!inView()) el.scrollIntoView({ block: 'center', inline: 'center' });
const first = box();
requestAnimationFrame(() => requestAnimationFrame(() => {
  if (!el.isConnected) return done('gone from the page');
  const r = el.getBoundingClientRect();
  const style = getComputedStyle(el);
  if (r.width === 0 || r.height === 0 || style.visibility !== 'visible' || el.closest('[inert]'))
    return done('not visible');
  if (box() !== first) return done('still moving: ' + first + ' then ' + box());
  if (!inView()) return done('outside the window at ' + box());
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  if (!hit || (hit !== el && !el.contains(hit))) {
    const name = hit ? hit.tagName.toLowerCase() + (hit.id ? '#' + hit.id : '') +
                       [...hit.classList].slice(0, 3).map((c) => '.' + c).join('') : 'nothing';
    return done('covered by ' + name);
  }
  done('');
}));
)JS";

}  // namespace

WebDriver::WebDriver(const std::filesystem::path& log) {
    const int port = free_port();
    const std::string port_arg = "--port=" + std::to_string(port);
    const char* argv[] = {"WebKitWebDriver", port_arg.c_str(), nullptr};
    // The programs the driver starts inherit its standard streams: their lines land in one file.
    posix_spawn_file_actions_t streams;
    posix_spawn_file_actions_init(&streams);
    posix_spawn_file_actions_addopen(&streams, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&streams, 1, 2);
    const int spawned = ::posix_spawnp(&pid_, "WebKitWebDriver", &streams, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&streams);
    if (spawned != 0) {
        pid_ = 0;
        return;
    }
    http_ = std::make_unique<httplib::Client>("127.0.0.1", port);
    http_->set_read_timeout(60, 0);
    const auto deadline = Clock::now() + 30s;
    while (!ready_ && Clock::now() < deadline) {
        if (auto r = http_->Get("/status"); r && r->status == 200) ready_ = true;
        else
            std::this_thread::sleep_for(20ms);
    }
}

WebDriver::~WebDriver() {
    end_session();
    http_.reset();
    if (pid_ > 0) {
        // A program whose session the driver never answered still runs: it ends with the driver.
        for (pid_t child : children_of(pid_)) ::kill(child, SIGTERM);
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string WebDriver::Answer::error() const {
    if (status == 0) return "no answer";
    if (value.is_object() && value.contains("error"))
        return value["error"].get<std::string>() + ": " + value.value("message", std::string());
    return "status " + std::to_string(status) + ": " + value.dump();
}

WebDriver::Answer WebDriver::command(const std::string& method, const std::string& path, const Json& body) {
    const std::string at = "/session/" + session_ + path;
    httplib::Result r = method == "GET"      ? http_->Get(at)
                        : method == "DELETE" ? http_->Delete(at)
                                             : http_->Post(at, body.dump(), "application/json");
    if (!r) return {};
    Json parsed = Json::parse(r->body, nullptr, false);
    return {r->status, parsed.is_object() && parsed.contains("value") ? parsed["value"] : Json()};
}

WebDriver::Answer WebDriver::post(const std::string& path, const Json& body) { return command("POST", path, body); }

testing::AssertionResult WebDriver::start_session(const std::filesystem::path& program, const std::vector<std::string>& args,
                                                  Seconds timeout, const std::string& page_load_strategy) {
    if (!ready_) return testing::AssertionFailure() << "WebKitWebDriver did not come up";
    end_session();
    Json caps = {{"capabilities",
                  {{"alwaysMatch",
                    {{"pageLoadStrategy", page_load_strategy},
                     {"webkitgtk:browserOptions", {{"binary", program.string()}, {"args", args}}}}}}}};
    http_->set_read_timeout(timeout.count(), 0);
    auto r = http_->Post("/session", caps.dump(), "application/json");
    http_->set_read_timeout(60, 0);
    if (!r) return testing::AssertionFailure() << "no answer from WebKitWebDriver to a new session";
    if (r->status != 200) return testing::AssertionFailure() << "no session: " << r->body;
    session_ = Json::parse(r->body)["value"]["sessionId"];
    return testing::AssertionSuccess();
}

void WebDriver::end_session() {
    if (session_.empty() || !http_) return;
    http_->Delete("/session/" + session_);
    session_.clear();
}

std::optional<Json> WebDriver::try_run(const std::string& body) {
    Json request = {{"script", "const done = arguments[arguments.length - 1];\n" + body}, {"args", Json::array()}};
    Answer a = post("/execute/async", request);
    if (a.status != 200) return std::nullopt;
    return a.value;
}

bool WebDriver::answers() {
    if (session_.empty()) return false;
    Answer a = post("/execute/sync", {{"script", "return true"}, {"args", Json::array()}});
    return a.status == 200 && a.value == true;
}

Json WebDriver::run(const std::string& body, const Json& args) {
    Json request = {{"script", "const done = arguments[arguments.length - 1];\n" + body}, {"args", args}};
    Answer a = post("/execute/async", request);
    if (a.status == 0) return Json{{"transport", "no answer"}};
    if (a.status != 200) ADD_FAILURE() << "script failed: " << a.error() << "\n" << body;
    return a.value;
}

Json WebDriver::wait_for_value(const std::string& expression, const Json& want, Seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    Json got;
    for (;;) {
        got = run("done(" + expression + ")");
        if (got == want || Clock::now() >= deadline) return got;
        std::this_thread::sleep_for(20ms);
    }
}

void WebDriver::wait_for_frames() { run("requestAnimationFrame(() => requestAnimationFrame(() => done(true)))"); }

std::optional<std::string> WebDriver::find_once(const By& by) {
    Answer a = post("/element", {{"using", by.strategy}, {"value", by.value}});
    if (a.status == 200 && a.value.is_object() && a.value.contains(kElementKey)) return a.value[kElementKey].get<std::string>();
    return std::nullopt;
}

std::string WebDriver::find(const By& by) { return find_once(by).value_or(""); }

bool WebDriver::wait_for_element(const By& by, Seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (find_once(by)) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

bool WebDriver::wait_for_no_element(const By& by, Seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (!find_once(by)) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

Json WebDriver::element_arg(const std::string& id) { return Json{{kElementKey, id}}; }

std::string WebDriver::why_not_clickable(const std::string& id) {
    Answer a = post("/execute/async", {{"script", kClickable}, {"args", Json::array({element_arg(id)})}});
    if (a.status == 200) return a.value.is_string() ? a.value.get<std::string>() : "unexpected answer " + a.value.dump();
    return a.error();
}

testing::AssertionResult WebDriver::element_command(const By& by, const std::string& what, const Json& body, Seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string last = "not found";
    const bool is_click = what == "click";
    for (;;) {
        if (auto id = find_once(by)) {
            // Keys need no free centre (a terminal's input is an invisible field): the driver
            // itself refuses an element that cannot take them, which is tried again.
            const std::string why = is_click ? why_not_clickable(*id) : std::string();
            if (why.empty()) {
                Answer a = post("/element/" + *id + "/" + what, body);
                if (a.status == 200) return testing::AssertionSuccess();
                last = a.error();
                const std::string code = a.value.is_object() ? a.value.value("error", std::string()) : std::string();
                if (!passing(code)) return testing::AssertionFailure() << what << " on " << describe(by) << " refused: " << last;
            } else {
                last = why;
            }
        }
        if (Clock::now() >= deadline)
            return testing::AssertionFailure()
                   << "no " << what << " on " << describe(by) << " within " << timeout.count() << " s: " << last;
        std::this_thread::sleep_for(20ms);
    }
}

testing::AssertionResult WebDriver::click(const By& by, Seconds timeout) {
    return element_command(by, "click", Json::object(), timeout);
}

testing::AssertionResult WebDriver::click_now(const By& by) {
    auto id = find_once(by);
    if (!id) return testing::AssertionFailure() << "nothing matches " << describe(by);
    Answer a = post("/element/" + *id + "/click", Json::object());
    if (a.status != 200) return testing::AssertionFailure() << describe(by) << ": " << a.error();
    return testing::AssertionSuccess();
}

// The driver answers a request for keys once it has typed them all, so on a loaded machine a
// long text could outlast the read timeout half typed (and could not be sent again). It goes in
// pieces instead; a text that holds a modifier goes whole, so that the modifier keeps its keys.
testing::AssertionResult WebDriver::type_into(const By& by, const std::string& text, Seconds timeout) {
    constexpr std::size_t kPiece = 16;  // code points
    const bool modified = std::any_of(std::begin(kModifiers), std::end(kModifiers),
                                      [&](const char* key) { return text.find(key) != std::string::npos; });
    if (modified || text.empty()) return element_command(by, "value", {{"text", text}}, timeout);
    std::size_t start = 0, points = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const bool boundary = i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (!boundary) continue;
        if (points == kPiece || i == text.size()) {
            auto typed = element_command(by, "value", {{"text", text.substr(start, i - start)}}, timeout);
            if (!typed) return typed;
            start = i;
            points = 0;
        }
        ++points;
    }
    return testing::AssertionSuccess();
}

// The driver's own clear empties a field behind the page's back: a field the page controls hears
// no input, so its next draw puts the old text back, and what is typed next lands after it. A
// person selects all and deletes, which the page hears; the field is then read until it is empty.
testing::AssertionResult WebDriver::clear(const By& by, Seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    const std::string select_and_delete = std::string(keys::kCtrl) + "a" + keys::kNull + keys::kBackspace;
    Json held;
    for (;;) {
        const auto left = std::chrono::duration_cast<Seconds>(deadline - Clock::now());
        auto typed = element_command(by, "value", {{"text", select_and_delete}}, std::max(left, Seconds(1)));
        if (!typed) return typed;
        if (auto id = find_once(by)) {
            Answer a = command("GET", "/element/" + *id + "/property/value");
            if (a.status == 200 && a.value == "") return testing::AssertionSuccess();
            held = a.status == 200 ? a.value : Json(a.error());
        }
        if (Clock::now() >= deadline)
            return testing::AssertionFailure()
                   << describe(by) << " not empty within " << timeout.count() << " s: it holds " << held.dump();
        std::this_thread::sleep_for(20ms);
    }
}

testing::AssertionResult WebDriver::hover(const By& by, Seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string last = "not found";
    for (;;) {
        if (auto id = find_once(by)) {
            last = why_not_clickable(*id);
            if (last.empty()) {
                Json move = {
                    {"type", "pointer"},
                    {"id", "mouse"},
                    {"parameters", {{"pointerType", "mouse"}}},
                    {"actions", {{{"type", "pointerMove"}, {"duration", 0}, {"origin", element_arg(*id)}, {"x", 0}, {"y", 0}}}}};
                Answer a = post("/actions", {{"actions", {move}}});
                if (a.status == 200) return testing::AssertionSuccess();
                last = a.error();
            }
        }
        if (Clock::now() >= deadline)
            return testing::AssertionFailure()
                   << "no hover on " << describe(by) << " within " << timeout.count() << " s: " << last;
        std::this_thread::sleep_for(20ms);
    }
}

testing::AssertionResult WebDriver::double_click_at(int x, int y) {
    // The webview counts a press as the second of a double click by when it arrives, within the
    // desktop's double-click time of the first: the driver's presses carry no time of their own,
    // and on a loaded machine they can arrive further apart. So the click counts the page heard
    // are read back.
    const char* record = R"JS(window.__webdriverPresses = [];
if (!window.__webdriverPressesHeard) {
  window.__webdriverPressesHeard = true;
  addEventListener('mousedown', (e) => window.__webdriverPresses.push(e.detail), true);
}
done(true);)JS";
    if (try_run(record) != Json(true)) return testing::AssertionFailure() << "no page to double-click in";
    Json pointer = {{"type", "pointer"},
                    {"id", "mouse"},
                    {"parameters", {{"pointerType", "mouse"}}},
                    {"actions",
                     {{{"type", "pointerMove"}, {"duration", 0}, {"origin", "viewport"}, {"x", x}, {"y", y}},
                      {{"type", "pointerDown"}, {"button", 0}},
                      {{"type", "pointerUp"}, {"button", 0}},
                      {{"type", "pointerDown"}, {"button", 0}},
                      {{"type", "pointerUp"}, {"button", 0}}}}};
    if (auto sent = perform(Json::array({pointer})); !sent) return sent;
    const Json heard = try_run("done(window.__webdriverPresses)").value_or(Json());
    if (heard.is_array() && !heard.empty() && heard.back() == 2) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the page heard presses with click counts " << heard.dump() << ", not a double click";
}

testing::AssertionResult WebDriver::perform(const Json& sources) {
    Answer a = post("/actions", {{"actions", sources}});
    command("DELETE", "/actions");
    if (a.status != 200) return testing::AssertionFailure() << "actions refused: " << a.error();
    return testing::AssertionSuccess();
}

testing::AssertionResult WebDriver::press(const std::vector<std::string>& chord) {
    Json actions = Json::array();
    for (auto& k : chord) actions.push_back({{"type", "keyDown"}, {"value", k}});
    for (auto k = chord.rbegin(); k != chord.rend(); ++k) actions.push_back({{"type", "keyUp"}, {"value", *k}});
    return perform(Json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}}));
}

testing::AssertionResult WebDriver::tap(const std::vector<std::string>& keys) {
    Json actions = Json::array();
    for (auto& k : keys) {
        actions.push_back({{"type", "keyDown"}, {"value", k}});
        actions.push_back({{"type", "keyUp"}, {"value", k}});
    }
    return perform(Json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}}));
}

testing::AssertionResult WebDriver::type_keys(const std::string& text) {
    // One key a code point: a UTF-8 sequence stays whole.
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = 1;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0xF0) n = 4;
        else if (c >= 0xE0)
            n = 3;
        else if (c >= 0xC0)
            n = 2;
        keys.push_back(text.substr(i, n));
        i += n;
    }
    return tap(keys);
}

testing::AssertionResult WebDriver::set_window_size(int width, int height) {
    Answer a = post("/window/rect", {{"width", width}, {"height", height}});
    if (a.status != 200) return testing::AssertionFailure() << "window size refused: " << a.error();
    return testing::AssertionSuccess();
}

testing::AssertionResult WebDriver::refresh(Seconds timeout) {
    // The old document is marked: whatever the load strategy, the new one is told apart.
    if (!try_run("window.__webdriverOldDocument = true; done(true)"))
        return testing::AssertionFailure() << "no page to load anew";
    Answer a = post("/refresh", Json::object());
    if (a.status != 200) return testing::AssertionFailure() << "refresh refused: " << a.error();
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (try_run("done(!window.__webdriverOldDocument && document.readyState === 'complete')") == Json(true))
            return testing::AssertionSuccess();
        if (Clock::now() >= deadline) return testing::AssertionFailure() << "no new document within " << timeout.count() << " s";
        std::this_thread::sleep_for(20ms);
    }
}

std::optional<std::string> WebDriver::screenshot_png() {
    // A picture shows where things come to rest: a panel taken right after it opened was caught
    // halfway through its slide in. Animations that never end (a spinner) hold nothing, and
    // none holds it past 2 s.
    run(R"JS(
        const ending = document.getAnimations().filter(
            (a) => a.playState === 'running' && a.effect && a.effect.getComputedTiming().endTime !== Infinity);
        Promise.race([Promise.all(ending.map((a) => a.finished.catch(() => null))), new Promise((r) => setTimeout(r, 2000))])
            .then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));
    )JS");
    Answer a = command("GET", "/screenshot");
    if (a.status != 200 || !a.value.is_string()) return std::nullopt;
    return base64_decode(a.value.get<std::string>());
}

bool WebDriver::save_screenshot(const std::filesystem::path& file) {
    auto png = screenshot_png();
    if (!png) return false;
    std::ofstream(file, std::ios::binary) << *png;
    return true;
}

std::string base64_decode(const std::string& text) {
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

}  // namespace zeph::test
