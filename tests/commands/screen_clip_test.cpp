// Screen clips under a private X server (xvfb-run): the user's drag played by xdotool.
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "commands/capture.h"
#include "platform/platform.h"
#include "testing/temp_home.h"
#include "testing/wait.h"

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
    std::future<Expected<std::string, std::string>> start(std::chrono::milliseconds deadline) {
        auto clip = std::async(std::launch::async, [deadline] {
            auto clipper = system_screen_clipper();
            return capture_screenshot(*clipper, deadline);
        });
        // maim holds its region picker (slop) in-process; it grabs the pointer a little after it starts.
        EXPECT_TRUE(test::wait_until([] { return process_named("maim"); }));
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

TEST_F(ScreenClip, ADraggedRegionIsSavedAtItsSize) {
    auto clip = start(60s);
    xdotool({"mousemove", "100", "100"});
    // Pressed only once the picker holds the pointer: until then presses go to the root window.
    bool dragged = false;
    for (int attempt = 0; attempt < 50 && !dragged; ++attempt) {
        xdotool({"mousedown", "1"});
        for (int step = 1; step <= 10; ++step)
            xdotool({"mousemove", std::to_string(100 + 20 * step), std::to_string(100 + 15 * step)});
        xdotool({"mouseup", "1"});
        dragged = clip.wait_for(2s) == std::future_status::ready;
        if (!dragged) xdotool({"mousemove", "100", "100"});
    }
    ASSERT_TRUE(dragged);
    auto path = clip.get();
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(fs::path(*path).parent_path(), folder());
    EXPECT_TRUE(fs::path(*path).filename().string().starts_with("screenshot-"));
    auto png = platform::read_file(*path);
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
    EXPECT_EQ(clip.get().error(), "Screenshot cancelled");
    expect_nothing_left();
}

TEST_F(ScreenClip, TheDeadlineCancelsAndEndsThePicker) {
    auto clip = start(1500ms);
    EXPECT_EQ(clip.get().error(), "Screenshot cancelled");
    expect_nothing_left();
}

}  // namespace
}  // namespace zeph::commands
