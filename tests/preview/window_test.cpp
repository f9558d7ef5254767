// The preview commands over the fake window backend: which window they make, where they put it
// and what they run in it.
#include "preview/window.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "framework/test_app.h"
#include "platform/platform.h"
#include "preview/page.h"
#include "testing/temp_home.h"

namespace zeph::preview {
namespace {

using framework::Json;

class PreviewCommands : public testing::Test {
protected:
    PreviewCommands() {
        framework::AppBuilder builder;
        register_preview_commands(builder.commands());
        t = test::make_test_app(std::move(builder));
    }
    test::FakeWindow& main() { return *t.backend->windows.at("main"); }
    test::FakeWindow* preview() { return t.app->window(kPreviewLabel) ? t.backend->windows.at(kPreviewLabel) : nullptr; }

    test::TempHome home;
    test::TestApp t;
};

// A reply as text: its JSON, or "error: " and the message.
std::string reply(const framework::CommandResult& r) { return r ? r->dump() : "error: " + r.error(); }

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(PreviewCommands, NavigateMakesAnOwnedWindowOfThePageFileBesideTheMainWindow) {
    main().position = {100, 50};
    ASSERT_EQ(reply(t.call("preview_navigate", {{"url", "http://localhost:5173"}})), "null");
    test::FakeWindow* w = preview();
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->spec.bridge);
    EXPECT_EQ(w->spec.settings.title, "ZephForge Preview");
    // 1200 wide at scale 1: 480 is below 500.
    EXPECT_EQ(w->spec.settings.width, 500);
    EXPECT_EQ(w->spec.settings.height, 800);
    EXPECT_EQ(w->spec.settings.x, 1300);
    EXPECT_EQ(w->spec.settings.y, 50);
    EXPECT_EQ(w->owner, &main());

    auto folder = platform::private_temp_dir();
    ASSERT_TRUE(folder);
    auto page = *folder / "zephforge-preview.html";
    EXPECT_EQ(w->spec.url, "file://" + page.string());
    EXPECT_EQ(read_text(page), build_preview_html("http://localhost:5173"));
    EXPECT_EQ(std::filesystem::status(page).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(reply(t.call("preview_get_url")), Json(w->spec.url).dump());

    // The window there is: the frame loads afresh, nothing is written.
    std::filesystem::remove(page);
    ASSERT_EQ(reply(t.call("preview_navigate", {{"url", "http://localhost:5173/it's"}})), "null");
    EXPECT_EQ(w->scripts, std::vector<std::string>{navigation_script("http://localhost:5173/it's")});
    EXPECT_GE(w->shown, 1);
    EXPECT_GE(w->focused, 1);
    EXPECT_FALSE(std::filesystem::exists(page));
}

TEST_F(PreviewCommands, AnAddressThatIsNoWebPageFailsAndOpensNothing) {
    for (const char* url : {"javascript:alert(1)", "file:///etc/passwd"}) {
        EXPECT_EQ(reply(t.call("preview_navigate", {{"url", url}})), "error: Invalid URL: " + std::string(url));
        EXPECT_EQ(preview(), nullptr);
    }
    ASSERT_EQ(reply(t.call("preview_navigate", {{"url", "about:blank"}})), "null");
    ASSERT_TRUE(preview());
    EXPECT_EQ(reply(t.call("preview_navigate", {{"url", "javascript:alert(1)"}})), "error: Invalid URL: javascript:alert(1)");
    EXPECT_TRUE(preview()->scripts.empty());
}

TEST_F(PreviewCommands, WithoutAPreviewTheOthersAnswerNullOrNothingAndTheScreenshotFails) {
    EXPECT_EQ(reply(t.call("preview_reload")), "null");
    EXPECT_EQ(reply(t.call("preview_close")), "null");
    EXPECT_EQ(reply(t.call("preview_eval", {{"js", "1"}})), "null");
    EXPECT_EQ(reply(t.call("preview_resize", {{"width", 800}, {"height", 600}})), "null");
    EXPECT_EQ(reply(t.call("preview_get_url")), "\"\"");
    EXPECT_EQ(preview(), nullptr);
    EXPECT_EQ(reply(t.call("preview_screenshot_and_send")), "error: Preview screenshot not yet supported on this platform");
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / "home" / "ZephForge" / ".screenshots"));
}

TEST_F(PreviewCommands, ReloadEvalResizeAndCloseReachTheWindow) {
    ASSERT_EQ(reply(t.call("preview_navigate", {{"url", "http://localhost:3000"}})), "null");
    test::FakeWindow* w = preview();
    w->scale = 1.5;
    EXPECT_EQ(reply(t.call("preview_reload")), "null");
    EXPECT_EQ(reply(t.call("preview_eval", {{"js", "document.title"}})), "null");
    EXPECT_EQ(w->scripts, (std::vector<std::string>{reload_script(), "document.title"}));
    EXPECT_EQ(reply(t.call("preview_resize", {{"width", 800}, {"height", 600}})), "null");
    EXPECT_EQ(reply(t.call("preview_resize", {{"width", -5}, {"height", 10}})), "null");
    ASSERT_EQ(w->inner_sizes.size(), 2u);
    EXPECT_EQ(w->inner_sizes[0].width, 1200);
    EXPECT_EQ(w->inner_sizes[0].height, 900);
    EXPECT_EQ(w->inner_sizes[1].width, 0);
    EXPECT_EQ(w->inner_sizes[1].height, 15);
    EXPECT_EQ(reply(t.call("preview_close")), "null");
    EXPECT_EQ(w->close_requests, 1);
}

TEST_F(PreviewCommands, SplitMakesTheBlankPreviewAndSharesTheMonitorOneThirdToTwo) {
    main().monitor_rect = framework::PhysicalRect{-1920, 0, 1920, 1080};
    main().maximized = true;
    main().frame = {0, 0};
    ASSERT_EQ(reply(t.call("preview_split")), "null");
    test::FakeWindow* w = preview();
    ASSERT_TRUE(w);
    EXPECT_EQ(read_text(*platform::private_temp_dir() / "zephforge-preview.html"), build_preview_html("about:blank"));
    EXPECT_FALSE(main().maximized);
    EXPECT_EQ(main().position.x, -1920);
    EXPECT_EQ(main().position.y, 0);
    ASSERT_FALSE(main().inner_sizes.empty());
    EXPECT_EQ(main().inner_sizes.back().width, 640);
    EXPECT_EQ(main().inner_sizes.back().height, 1080);
    EXPECT_TRUE(main().keep_above);
    EXPECT_EQ(w->position.x, -1280);
    ASSERT_FALSE(w->inner_sizes.empty());
    // The size asked for is the outer one.
    w->frame = {10, 40};
    ASSERT_EQ(reply(t.call("preview_split")), "null");
    EXPECT_EQ(w->inner_sizes.back().width, 1270);
    EXPECT_EQ(w->inner_sizes.back().height, 1040);
    EXPECT_TRUE(w->keep_above);
    EXPECT_GE(w->shown_inactive, 1);
}

// A main window that cannot be a third as narrow: the preview takes what it leaves.
TEST_F(PreviewCommands, SplitGivesThePreviewWhatTheMainWindowsLeastWidthLeaves) {
    main().monitor_rect = framework::PhysicalRect{0, 0, 1920, 1080};
    main().frame = {0, 0};
    main().spec.settings.min_width = 800;
    ASSERT_EQ(reply(t.call("preview_split")), "null");
    test::FakeWindow* w = preview();
    ASSERT_TRUE(w);
    w->frame = {0, 0};
    ASSERT_EQ(reply(t.call("preview_split")), "null");
    EXPECT_EQ(main().outer_size().width, 800);
    EXPECT_EQ(w->position.x, 800);
    EXPECT_EQ(w->inner_sizes.back().width, 1120);
    EXPECT_EQ(w->inner_sizes.back().height, 1080);
}

TEST_F(PreviewCommands, SplitWithoutAMonitorSaysSo) { ASSERT_EQ(reply(t.call("preview_split")), "error: No monitor"); }

}  // namespace
}  // namespace zeph::preview
