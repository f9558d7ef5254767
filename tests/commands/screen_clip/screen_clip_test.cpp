// Screen clips under a private X server (xvfb-run): the user's drag played by xdotool.
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "commands/screen_clip/screen_clip.h"
#include "framework/test_app.h"
#include "platform/platform.h"
#include "testing/temp_home.h"
#include "testing/wait.h"

// Last: its macros (None, Status, Bool) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace zeph::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whether a process named `name` runs (or is left unreaped).
bool process_named(const std::string& name) {
    for (auto& entry : fs::directory_iterator("/proc")) {
        auto comm = platform::read_file(entry.path() / "comm");
        if (comm && *comm == name + "\n" && test::process_state(std::stol(entry.path().filename())) != 'Z') return true;
    }
    return false;
}

// The serial of the pointer's cursor now: the picker puts up its own once it holds the pointer,
// which is watched for without touching the grab.
unsigned long cursor_serial() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 0;
    unsigned long serial = 0;
    if (XFixesCursorImage* image = XFixesGetCursorImage(display)) {
        serial = image->cursor_serial;
        XFree(image);
    }
    XCloseDisplay(display);
    return serial;
}

void xdotool(std::vector<std::string> args) {
    auto run = platform::run_capture(platform::ProcessSpec{"xdotool", std::move(args)}, {}, 10000ms);
    ASSERT_TRUE(run && run->exit_code == 0) << (run ? run->err : run.error().message);
}

class ScreenClip : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::env_var("DISPLAY")) << "runs under xvfb-run";
        ASSERT_TRUE(platform::find_program("maim") && platform::find_program("xdotool")) << "scripts/install-deps";
        ASSERT_FALSE(process_named("maim")) << "another picker is up";
    }
    std::future<Expected<std::string>> start(std::chrono::milliseconds deadline) {
        const unsigned long before = cursor_serial();
        auto clip = std::async(std::launch::async, [deadline] {
            auto clipper = system_screen_clipper();
            return capture_screenshot(*clipper, deadline);
        });
        // maim holds its region picker (slop) in-process; it grabs the pointer a little after it starts.
        EXPECT_TRUE(test::wait_until([&] { return cursor_serial() != before; }));
        return clip;
    }
    fs::path folder() const { return home.path() / "home" / "ZephForge" / ".screenshots"; }
    void expect_nothing_left() {
        std::error_code ec;
        EXPECT_TRUE(fs::is_empty(folder(), ec)) << "no file";
        EXPECT_TRUE(test::wait_until([] { return !process_named("maim"); })) << "a process was left";
    }

    test::TempHome home;
};

// Through the command, as the page calls it: the clip is also left on the clipboard.
TEST_F(ScreenClip, ADraggedRegionIsSavedAtItsSizeAndPutOnTheClipboard) {
    framework::AppBuilder builder;
    register_screen_clip_commands(builder.commands());
    auto t = test::make_test_app(std::move(builder));
    // One clip as the user drags it.
    auto clip_once = [&] {
        std::optional<framework::CommandResult> answer;
        framework::Invocation inv;
        inv.window = "main";
        inv.command = "capture_screenshot";
        inv.args = framework::Json::object();
        const unsigned long before = cursor_serial();
        t.app->invoke(std::move(inv), [&](framework::CommandResult r) { answer = std::move(r); });
        EXPECT_TRUE(test::wait_until([&] { return cursor_serial() != before; })) << "the picker never took the pointer";
        // At a hand's pace: the picker knows where the pointer is only from the motion it has
        // seen and reads it when it gets to each event, so the pointer moves to the start,
        // rests there a moment, then moves in steps and rests again before the release.
        xdotool({"mousemove", "99", "99"});
        xdotool({"mousemove", "100", "100"});
        std::this_thread::sleep_for(200ms);
        xdotool({"mousedown", "1"});
        std::this_thread::sleep_for(300ms);
        for (int step = 1; step <= 10; ++step) {
            xdotool({"mousemove", std::to_string(100 + 20 * step), std::to_string(100 + 15 * step)});
            std::this_thread::sleep_for(50ms);
        }
        std::this_thread::sleep_for(300ms);
        xdotool({"mouseup", "1"});
        t.backend->pump_until([&] { return answer.has_value(); }, 30s);
        return answer;
    };
    // A press that comes while the picker is still taking the pointer is lost and the clip
    // ends cancelled, as it would for a user: the user drags again.
    auto answer = clip_once();
    for (int again = 0; again < 2 && answer && !*answer && answer->error() == "Screenshot cancelled"; ++again)
        answer = clip_once();
    ASSERT_TRUE(answer && *answer) << (answer ? answer->error() : "no answer");
    const std::string path = (*answer)->get<std::string>();
    EXPECT_EQ(fs::path(path).parent_path(), folder());
    EXPECT_TRUE(fs::path(path).filename().string().starts_with("screenshot-"));
    EXPECT_EQ(t.backend->clipboard_image, path);
    auto png = platform::read_file(path);
    ASSERT_TRUE(png && png->size() > 24);
    auto be32 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t((*png)[at])) << 24 | std::uint32_t(std::uint8_t((*png)[at + 1])) << 16 |
               std::uint32_t(std::uint8_t((*png)[at + 2])) << 8 | std::uint32_t(std::uint8_t((*png)[at + 3]));
    };
    EXPECT_EQ(std::make_pair(be32(16), be32(20)), std::make_pair(201u, 151u));
}

TEST_F(ScreenClip, EscapeCancels) {
    auto clip = start(60s);
    bool ended = false;
    for (int attempt = 0; attempt < 50 && !ended; ++attempt) {
        xdotool({"key", "Escape"});
        ended = clip.wait_for(1s) == std::future_status::ready;
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(clip.get().error().message, "Screenshot cancelled");
    expect_nothing_left();
}

TEST_F(ScreenClip, TheDeadlineCancelsAndEndsThePicker) {
    auto clip = start(1500ms);
    EXPECT_EQ(clip.get().error().message, "Screenshot cancelled");
    expect_nothing_left();
}

}  // namespace
}  // namespace zeph::commands
