#include "preview/docking.h"

#include <gtest/gtest.h>

#include "framework/test_app.h"
#include "testing/captured_output.h"

namespace zeph::preview {
namespace {

using framework::WindowEvent;
using test::FakeWindow;

framework::WindowSpec window_spec(const char* label, double width, double height) {
    framework::WindowSpec spec;
    spec.settings.label = label;
    spec.settings.width = width;
    spec.settings.height = height;
    return spec;
}

TEST(DockPreview, MovesThePreviewToTheRightEdgeAndAfterAResizeGivesItTheMainWindowsHeight) {
    struct Case {
        const char* name;
        bool resized;
        BorderMetrics metrics;
        framework::PhysicalPosition want_position;
        std::optional<framework::PhysicalSize> want_inner;
    };
    const Case cases[] = {
        {"moved, borders 4 + 4", false, {4, 4}, {1284, 30}, std::nullopt},
        {"moved, a negative border counts 0", false, {-2, 4}, {1292, 30}, std::nullopt},
        // Outer 490 by 810 around 480 by 780: the outer width stays, the outer height is main's.
        {"resized", true, {0, 0}, {1300, 30}, framework::PhysicalSize{480, 870}},
    };
    for (const Case& c : cases) {
        FakeWindow main(window_spec("main", 1200, 900));
        main.position = {100, 30};
        FakeWindow preview(window_spec("preview", 480, 780));
        preview.frame = {10, 30};
        std::atomic<bool> busy{false};
        dock_preview(busy, &main, &preview, c.resized, c.metrics);
        EXPECT_EQ(preview.position.x, c.want_position.x) << c.name;
        EXPECT_EQ(preview.position.y, c.want_position.y) << c.name;
        if (c.want_inner) {
            ASSERT_EQ(preview.inner_sizes.size(), 1u) << c.name;
            EXPECT_EQ(preview.inner_sizes[0].width, c.want_inner->width) << c.name;
            EXPECT_EQ(preview.inner_sizes[0].height, c.want_inner->height) << c.name;
        } else {
            EXPECT_TRUE(preview.inner_sizes.empty()) << c.name;
        }
        EXPECT_FALSE(busy) << c.name;
    }
}

TEST(DockPreview, WithoutAPreviewNothingMovesAndTheNextPassRuns) {
    FakeWindow main(window_spec("main", 1200, 900));
    std::atomic<bool> busy{false};
    dock_preview(busy, &main, nullptr, true, {});
    EXPECT_FALSE(busy);
    EXPECT_EQ(main.position.x, 0);
    FakeWindow preview(window_spec("preview", 500, 900));
    dock_preview(busy, &main, &preview, false, {});
    EXPECT_EQ(preview.position.x, 1200);
}

TEST(DockPreview, AnEventDuringAPassIsDropped) {
    FakeWindow main(window_spec("main", 1200, 900));
    FakeWindow preview(window_spec("preview", 500, 900));
    preview.position = {7, 7};
    std::atomic<bool> busy{true};  // a pass runs
    dock_preview(busy, &main, &preview, true, {});
    EXPECT_EQ(preview.position.x, 7);
    EXPECT_TRUE(preview.inner_sizes.empty());
    EXPECT_TRUE(busy);  // still the running pass's
}

TEST(HandleWindowEvent, DocksOnlyForTheMainWindowAndPrintsEachDestroyedWindowOnce) {
    framework::AppBuilder builder;
    builder.on_window_event(handle_window_event);
    auto t = test::make_test_app(std::move(builder));
    framework::WindowSpec spec = window_spec("preview", 500, 800);
    spec.bridge = false;
    ASSERT_TRUE(t.app->create_window(spec));
    FakeWindow& preview = *t.backend->windows["preview"];
    t.backend->windows["main"]->position = {40, 50};

    t.app->window_event("preview", WindowEvent{WindowEvent::Kind::Moved, {}, {}});
    t.app->window_event("main", WindowEvent{WindowEvent::Kind::Focused, {}, {}});
    EXPECT_EQ(preview.position.x, 0);
    t.app->window_event("main", WindowEvent{WindowEvent::Kind::Moved, {40, 50}, {}});
    EXPECT_EQ(preview.position.x, 1240);
    EXPECT_EQ(preview.position.y, 50);
    EXPECT_TRUE(preview.inner_sizes.empty());
    t.app->window_event("main", WindowEvent{WindowEvent::Kind::Resized, {}, {1200, 800}});
    ASSERT_EQ(preview.inner_sizes.size(), 1u);
    EXPECT_EQ(preview.inner_sizes[0].height, 800);

    test::CapturedOutput out(STDOUT_FILENO);
    t.app->window_event("preview", WindowEvent{WindowEvent::Kind::Destroyed, {}, {}});
    EXPECT_EQ(out.text(), std::string(kDestroyedLine) + "\n");
    // Docking finds no preview now.
    t.app->window_event("main", WindowEvent{WindowEvent::Kind::Moved, {0, 0}, {}});
    t.app->window_event("main", WindowEvent{WindowEvent::Kind::Destroyed, {}, {}});
    EXPECT_EQ(out.text(), std::string(kDestroyedLine) + "\n" + kDestroyedLine + "\n");
}

}  // namespace
}  // namespace zeph::preview
