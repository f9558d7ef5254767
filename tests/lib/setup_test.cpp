#include "lib/setup.h"

#include <chrono>

#include <gtest/gtest.h>

#include "debug_log/debug_log.h"
#include "framework/plugins.h"
#include "framework/test_app.h"
#include "lib/menu.h"
#include "testing/captured_output.h"
#include "testing/temp_home.h"
#include "testing/wait.h"

namespace zeph::desktop {
namespace {

using framework::Json;
using namespace std::chrono_literals;

TEST(Setup, RunsItsStepsAndLogsTheStartUpLineTwoSecondsLater) {
    test::TempHome home;  // no daemon answers in here
    test::CapturedOutput out(1);
    test::CapturedOutput err(2);
    framework::AppBuilder builder;
    builder.setup(setup_app);
    std::vector<Json> logged;
    auto t = test::make_test_app(std::move(builder));
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration logged_after{};
    t.app->events().listen(debug_log::kDebugLogEvent, [&](const Json& p) {
        logged.push_back(p);
        logged_after = std::chrono::steady_clock::now() - started;
    });

    EXPECT_NE(t.app->states().try_get<TtsMenuState>(), nullptr);
    EXPECT_TRUE(t.backend->windows.at("main")->media_granted);

    // The page's menu bar reaches the menu actions through "menu-action".
    std::vector<Json> themes;
    t.app->events().listen("set-theme", [&](const Json& p) { themes.push_back(p); });
    ASSERT_TRUE(t.call("plugin:event|emit", {{"event", "menu-action"}, {"payload", "theme-retro"}}).has_value());
    t.backend->run_pending();
    EXPECT_EQ(themes, std::vector<Json>{"retro"});

    // No daemon program beside this test: the pre-start says so and nothing else happens.
    EXPECT_TRUE(test::wait_until([&] { return err.text().find("[mux] daemon pre-spawn") != std::string::npos; }));
    EXPECT_NE(err.text().find("[mux] daemon pre-spawn failed: zeph-mux binary not found next to the current "
                              "executable  (will retry on first terminal)\n"),
              std::string::npos);
    EXPECT_NE(err.text().find("[webview] microphone/camera permissions auto-granted\n"), std::string::npos);
    // The ffmpeg resolver runs on a thread of its own and says which copy it chose.
    EXPECT_TRUE(test::wait_until([&] { return out.text().find("[FFmpeg] Using ") != std::string::npos; }));

    // The companion server's start-up line comes at about the same time; the log line is ours.
    ASSERT_TRUE(t.backend->pump_until([&] { return logged.size() >= 2; }, 5s));
    EXPECT_GE(logged_after, 1900ms);
    ASSERT_EQ(logged.size(), 2u);
    if (logged[0]["type"] == "system") std::swap(logged[0], logged[1]);
    EXPECT_EQ(logged[1]["message"].get<std::string>().rfind("Server started on 0.0.0.0:", 0), 0u);
    EXPECT_EQ(logged[0]["type"], "log");
    EXPECT_EQ(logged[0]["level"], "info");
    EXPECT_EQ(logged[0]["source"], "app");
    EXPECT_EQ(logged[0]["message"], "ZephForge desktop started (build 2026-05-01a)");
    EXPECT_NE(err.text().find("[INFO] [app] ZephForge desktop started (build 2026-05-01a)\n"), std::string::npos);

    // A page that came up only now, as on a slow machine, still gets both lines.
    ASSERT_TRUE(t.call("plugin:event|listen", {{"event", debug_log::kDebugLogEvent}, {"handler", 1}}).has_value());
    t.backend->run_pending();
    std::vector<Json> page;
    for (auto& item : test::delivered(*t.backend->windows.at("main"))) page.push_back(item["payload"]);
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0]["type"] == "log" ? page[0] : page[1], logged[0]);
    EXPECT_EQ(page[0]["type"] == "log" ? page[1] : page[0], logged[1]);
}

// The start-up line two seconds after set-up comes well before the bound: what waits for the
// first screen has not started by then, and starts as soon as the screen is drawn.
TEST(Setup, TheDaemonFfmpegAndTheCompanionServerStartOnceTheFirstScreenIsDrawn) {
    static_assert(kFirstScreenWait > std::chrono::seconds(2));
    test::TempHome home;  // no daemon answers in here
    test::CapturedOutput out(1);
    test::CapturedOutput err(2);
    framework::AppBuilder builder;
    builder.setup(setup_app);
    builder.plugin(framework::plugins::shell()).plugin(framework::plugins::dialog());
    auto backend = std::make_unique<test::FakeBackend>();
    backend->pages_paint_at_once = false;
    auto* fake = backend.get();
    auto app = builder.build(test::test_context(), std::move(backend), 2);
    ASSERT_TRUE(app->start().has_value());
    std::vector<Json> logged;
    app->events().listen(debug_log::kDebugLogEvent, [&](const Json& p) { logged.push_back(p); });

    ASSERT_TRUE(fake->pump_until([&] { return !logged.empty(); }));
    EXPECT_EQ(logged[0]["message"], kStartupMessage);
    EXPECT_EQ(out.text().find("[FFmpeg] Using "), std::string::npos) << out.text();
    EXPECT_EQ(out.text().find("[Webcam Server]"), std::string::npos) << out.text();
    EXPECT_EQ(err.text().find("[mux] daemon pre-spawn"), std::string::npos) << err.text();

    app->page_painted("main");
    EXPECT_TRUE(test::wait_until([&] { return out.text().find("[FFmpeg] Using ") != std::string::npos; }));
    EXPECT_TRUE(test::wait_until([&] { return err.text().find("[mux] daemon pre-spawn failed") != std::string::npos; }));
    EXPECT_TRUE(test::wait_until([&] { return out.text().find("[Webcam Server] Wrote runtime info") != std::string::npos; }))
        << out.text();
}

TEST(Setup, WithoutAMainWindowItSaysSoAndStillSucceeds) {
    test::TempHome home;  // the companion server writes its files in here
    test::CapturedOutput err(2);
    framework::AppContext context = test::test_context();
    context.config.windows[0].label = "other";
    framework::AppBuilder builder;
    builder.setup(setup_app);
    auto t = test::make_test_app(std::move(builder), context);  // aborts when set-up fails
    EXPECT_NE(err.text().find("[setup] main window not found, skipping open-folder watcher\n"), std::string::npos);
    EXPECT_FALSE(t.backend->windows.at("other")->media_granted);
}

}  // namespace
}  // namespace zeph::desktop
