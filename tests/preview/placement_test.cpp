#include "preview/placement.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace zeph::preview {
namespace {

TEST(NewWindowGeometry, StartsAtTheMainWindowsRightOuterEdgeAsTallAndAtLeast500Wide) {
    struct Case {
        const char* name;
        std::optional<MainWindowReads> main;
        NewWindowGeometry want;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"no main window", std::nullopt, {900, 700, 200, 100}},
        {"1000 wide at scale 2: 200 is below the least", MainWindowReads{{{10, 20}}, {{1000, 800}}, 2.0}, {500, 400, 505, 10}},
        {"3000 wide at scale 1", MainWindowReads{{{0, 0}}, {{3000, 900}}, 1.0}, {1200, 900, 3000, 0}},
        {"no position: (100, 100)", MainWindowReads{std::nullopt, {{1500, 900}}, 1.0}, {600, 900, 1600, 100}},
        {"no size: 1200 by 800", MainWindowReads{{{50, 60}}, std::nullopt, 1.0}, {500, 800, 1250, 60}},
        {"no scale: 1.0", MainWindowReads{{{50, 60}}, {{2000, 1000}}, std::nullopt}, {800, 1000, 2050, 60}},
        {"nothing read", MainWindowReads{}, {500, 800, 1300, 100}},
        {"a scale that gives no number: 500", MainWindowReads{{{0, 0}}, {{1000, 800}}, nan}, {500, nan, nan, nan}},
    };
    for (const Case& c : cases) {
        NewWindowGeometry got = new_window_geometry(c.main);
        auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
        EXPECT_TRUE(same(got.width, c.want.width) && same(got.height, c.want.height) && same(got.x, c.want.x) &&
                    same(got.y, c.want.y))
            << c.name << ": " << got.width << "x" << got.height << " at " << got.x << "," << got.y;
    }
}

TEST(DockedPosition, TheMainWindowsRightEdgeLessTwiceTheBordersEachAtLeast0) {
    EXPECT_EQ(docked_position({100, 40}, {1200, 800}, 4, 4).x, 1284);
    EXPECT_EQ(docked_position({100, 40}, {1200, 800}, 4, 4).y, 40);
    EXPECT_EQ(docked_position({100, 40}, {1200, 800}, -3, 4).x, 1292);
    EXPECT_EQ(docked_position({100, 40}, {1200, 800}, 0, 0).x, 1300);
    EXPECT_EQ(docked_position({-1920, -5}, {1000, 800}, 0, 0).x, -920);
}

TEST(DockedInnerSize, KeepsTheOuterWidthAndTakesTheMainWindowsOuterHeight) {
    // A frame of 10 by 30 around the content.
    PhysicalSize inner = docked_inner_size({490, 810}, {480, 780}, 900);
    EXPECT_EQ(inner.width, 480);   // outer stays 490
    EXPECT_EQ(inner.height, 870);  // outer becomes 900
    // Without a frame inner and outer are one.
    inner = docked_inner_size({500, 700}, {500, 700}, 800);
    EXPECT_EQ(inner.width, 500);
    EXPECT_EQ(inner.height, 800);
    // A main window shorter than the frame: nothing below 0.
    EXPECT_EQ(docked_inner_size({490, 810}, {480, 780}, 10).height, 0);
}

TEST(SplitMonitor, MainTakesTheLeftThirdAndThePreviewTheRestAtFullHeight) {
    struct Case {
        PhysicalRect monitor;
        PhysicalRect main;
        PhysicalRect preview;
    };
    const Case cases[] = {
        {{0, 0, 1920, 1080}, {0, 0, 640, 1080}, {640, 0, 1280, 1080}},
        {{0, 0, 1000, 700}, {0, 0, 333, 700}, {333, 0, 667, 700}},
        {{-1280, -200, 1280, 1024}, {-1280, -200, 426, 1024}, {-854, -200, 854, 1024}},
        {{0, 0, -5, -5}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        auto [main, preview] = split_monitor(c.monitor);
        EXPECT_EQ(main, c.main) << c.monitor.width;
        EXPECT_EQ(preview, c.preview) << c.monitor.width;
    }
}

TEST(SplitMonitor, ThePreviewTakesWhatTheMainWindowLeftOfTheMonitor) {
    // A main window held at its least width (800) on screens whose third is less.
    EXPECT_EQ(beside({0, 0, 1920, 1080}, 800), (PhysicalRect{800, 0, 1120, 1080}));
    EXPECT_EQ(beside({0, 0, 1366, 768}, 800), (PhysicalRect{800, 0, 566, 768}));
    EXPECT_EQ(beside({-1280, -200, 1280, 1024}, 426), (PhysicalRect{-854, -200, 854, 1024}));
    // Wider than the monitor, or no width read: nothing left, or the whole monitor.
    EXPECT_EQ(beside({0, 0, 700, 500}, 800), (PhysicalRect{700, 0, 0, 500}));
    EXPECT_EQ(beside({0, 0, 700, 500}, 0), (PhysicalRect{0, 0, 700, 500}));
}

TEST(ToPhysical, ScalesClampsAndTruncates) {
    EXPECT_EQ(to_physical(800, 1.5), 1200u);
    EXPECT_EQ(to_physical(600, 1.5), 900u);
    EXPECT_EQ(to_physical(-10, 1.0), 0u);
    EXPECT_EQ(to_physical(10.9, 1.0), 10u);
    EXPECT_EQ(to_physical(std::numeric_limits<double>::quiet_NaN(), 1.0), 0u);
    EXPECT_EQ(to_physical(1e20, 1.0), 4294967295u);
}

}  // namespace
}  // namespace zeph::preview
