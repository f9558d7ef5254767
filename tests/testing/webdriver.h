// A WebDriver client for the window tests: the real program in its real window, driven through
// WebKitWebDriver as a person drives it.
//
// Writing a window test with it:
//   zeph::test::WebDriver driver(home.path() / "program.log");   // the program's output lands there
//   ASSERT_TRUE(driver.start_session(program));                    // the program, its window up
//   ASSERT_TRUE(driver.click(By::css("[data-testid=sidebar] button[data-tip='Projects']")));
//   EXPECT_EQ(driver.wait_for_value("document.title", "ZephForge"), "ZephForge");
// - Every click goes through click(): it waits until the element is there, visible, still (its
//   box the same over two animation frames) and on top at its centre, then clicks, and tries a
//   click the driver refuses ("not interactable", "intercepted", a stale element) again, all
//   within one deadline.
// - Wait for a state or an event (wait_for_value, wait_for_element, wait_until of wait.h), never
//   for a fixed time: a loaded machine makes any fixed time too short. Every wait is bounded in
//   seconds and a failure says what it waited for.
// - Keys go through type_into() (into an element), or press()/tap()/type_keys() (WebDriver's
//   key actions, to whatever has the focus); set_window_size() sizes the real window.
// - Start each case from a known state (a fresh program, or the program's state reset and
//   checked), so that one failure cannot carry into the next case.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace httplib {
class Client;
}

namespace zeph::test {

// How an element is found: a CSS selector or an XPath expression.
struct By {
    std::string strategy;  // "css selector" or "xpath"
    std::string value;
    static By css(std::string selector) { return {"css selector", std::move(selector)}; }
    static By xpath(std::string expression) { return {"xpath", std::move(expression)}; }
};

// WebDriver's codes for keys that are not text.
namespace keys {
inline constexpr const char* kNull = "\uE000";
inline constexpr const char* kBackspace = "\uE003";
inline constexpr const char* kTab = "\uE004";
inline constexpr const char* kEnter = "\uE007";
inline constexpr const char* kShift = "\uE008";
inline constexpr const char* kCtrl = "\uE009";
inline constexpr const char* kAlt = "\uE00A";
inline constexpr const char* kEscape = "\uE00C";
inline constexpr const char* kLeft = "\uE012";
inline constexpr const char* kUp = "\uE013";
inline constexpr const char* kRight = "\uE014";
inline constexpr const char* kDown = "\uE015";
}  // namespace keys

class WebDriver {
public:
    using Json = nlohmann::json;
    using Seconds = std::chrono::seconds;

    // How long a click, a lookup or a page value is waited for unless a call says otherwise:
    // long enough for a loaded two-core machine, and only spent when something is wrong.
    static constexpr Seconds kWait{30};

    // Starts WebKitWebDriver on a free loopback port; it and the programs it starts write their
    // output to `log`.
    explicit WebDriver(const std::filesystem::path& log);
    ~WebDriver();
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    // The driver answers its status.
    bool ready() const { return ready_; }

    // Starts `program` with `args` in a new session and waits for its window. The driver waits
    // for no page load ("none"): a script runs as soon as a document is there, which a test of
    // what a page hears early needs; refresh() waits for the new document all the same.
    testing::AssertionResult start_session(const std::filesystem::path& program, const std::vector<std::string>& args = {},
                                           Seconds timeout = Seconds(180), const std::string& page_load_strategy = "none");
    // Ends the session, and with it the program.
    void end_session();
    bool has_session() const { return !session_.empty(); }
    // The session's page answers a script: its program still runs.
    bool answers();
    const std::string& session() const { return session_; }

    // Runs `body` in the page as an async script; `done(value)` ends it and gives its value.
    // Elements of `args` (see element_arg) are arguments[0], arguments[1], ...
    Json run(const std::string& body, const Json& args = Json::array());
    // The same, for a page that may not be there yet: no answer or a refusal is std::nullopt,
    // and no failure of the test.
    std::optional<Json> try_run(const std::string& body);
    // Polls a page expression until it gives `want` or `timeout` has passed; gives its last value.
    Json wait_for_value(const std::string& expression, const Json& want, Seconds timeout = kWait);
    // Waits until the page has drawn two more frames: what was changed before is on the screen.
    void wait_for_frames();

    // The WebDriver reference of the first element `by` finds, or "".
    std::string find(const By& by);
    bool present(const By& by) { return !find(by).empty(); }
    bool wait_for_element(const By& by, Seconds timeout = kWait);
    bool wait_for_no_element(const By& by, Seconds timeout = kWait);
    // An element reference as a script argument.
    static Json element_arg(const std::string& id);

    // The one way to click: see the top of this file.
    testing::AssertionResult click(const By& by, Seconds timeout = kWait);
    // A click sent as it is, without waiting: for a control that must refuse it (disabled, say).
    testing::AssertionResult click_now(const By& by);
    // Keys typed into an element (WebDriver key codes for Enter, Ctrl and the like), once it is
    // there and the driver takes them.
    testing::AssertionResult type_into(const By& by, const std::string& text, Seconds timeout = kWait);
    // Empties a field as a person does (all selected, then deleted), until it reads empty.
    testing::AssertionResult clear(const By& by, Seconds timeout = kWait);
    // The pointer moved over an element's centre.
    testing::AssertionResult hover(const By& by, Seconds timeout = kWait);
    // Two clicks at a point of the viewport; a success when the page heard them as a double
    // click. Presses that arrived too far apart for one are two single clicks: a caller tries
    // again at a point some pixels away, where the count starts anew.
    testing::AssertionResult double_click_at(int x, int y);

    // Keyboard through WebDriver's actions, to whatever has the focus. A chord: the keys go
    // down in order and up in reverse.
    testing::AssertionResult press(const std::vector<std::string>& chord);
    // Keys tapped one after the other.
    testing::AssertionResult tap(const std::vector<std::string>& keys);
    // Text typed key by key (each character down and up).
    testing::AssertionResult type_keys(const std::string& text);
    // Any list of input sources, as WebDriver's actions take them; released afterwards.
    testing::AssertionResult perform(const Json& sources);

    // The real window's outer size, as a window manager would set it.
    testing::AssertionResult set_window_size(int width, int height);
    // Loads the page anew and waits until the new document has loaded.
    testing::AssertionResult refresh(Seconds timeout = kWait);
    // The page as a PNG, once its animations that end have ended and its last frames painted.
    std::optional<std::string> screenshot_png();
    bool save_screenshot(const std::filesystem::path& file);

    // A raw command of the protocol under the session: {status, value}; status 0 when the driver
    // did not answer.
    struct Answer {
        int status = 0;
        Json value;
        std::string error() const;  // the driver's "error: message", or "no answer"
    };
    Answer command(const std::string& method, const std::string& path, const Json& body = Json::object());

private:
    Answer post(const std::string& path, const Json& body);
    std::optional<std::string> find_once(const By& by);
    // Why the element cannot take a click right now, or "" when it can.
    std::string why_not_clickable(const std::string& id);
    testing::AssertionResult element_command(const By& by, const std::string& what, const Json& body, Seconds timeout);

    std::unique_ptr<httplib::Client> http_;
    pid_t pid_ = 0;
    bool ready_ = false;
    std::string session_;
};

// Text of a PNG's base64 form, as the driver sends screenshots.
std::string base64_decode(const std::string& text);

}  // namespace zeph::test
