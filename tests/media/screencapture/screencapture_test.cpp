// Window listing and grabs on a private X server (its CTest entry runs it under xvfb-run):
// fixture windows of one colour, and the ones the listing must leave out.
#include "media/screencapture/screencapture.h"

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <xcb/xcb.h>

namespace zeph::webcam {
namespace {

constexpr std::uint32_t kColour = 0x336699;  // red 0x33, green 0x66, blue 0x99

class Fixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server";
        c = xcb_connect(nullptr, nullptr);
        ASSERT_FALSE(xcb_connection_has_error(c));
        screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    }
    void TearDown() override {
        if (c) xcb_disconnect(c);
    }

    xcb_window_t window(const char* title, std::uint16_t w, std::uint16_t h, bool map, bool override_redirect = false) {
        xcb_window_t id = xcb_generate_id(c);
        const std::uint32_t values[] = {kColour, override_redirect ? 1u : 0u};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, 0, 0, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        if (title)
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                                static_cast<std::uint32_t>(std::strlen(title)), title);
        if (map) xcb_map_window(c, id);
        return id;
    }
    void sync() { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
};

TEST_F(Fixture, OnlyTheCapturableWindowIsListedAndItsGrabHasItsSizeAndColour) {
    const auto listed = window("Fixture window", 640, 480, true);
    window("Too low", 640, 99, true);
    window("Unmapped", 640, 480, false);
    window("Override", 640, 480, true, true);
    window("ZephForge", 640, 480, true);
    window(nullptr, 640, 480, true);  // untitled
    sync();

    auto windows = list_windows();
    ASSERT_TRUE(windows) << windows.error().message;
    ASSERT_EQ(windows->size(), 1u);
    EXPECT_EQ((*windows)[0].id, listed);
    EXPECT_EQ((*windows)[0].title, "Fixture window");
    EXPECT_EQ((*windows)[0].width, 640);
    EXPECT_EQ((*windows)[0].height, 480);

    auto jpeg = capture_window_jpeg(listed, 0.7);
    ASSERT_TRUE(jpeg);
    tjhandle decoder = tjInitDecompress();
    int width = 0, height = 0, sampling = 0, colourspace = 0;
    auto* data = reinterpret_cast<unsigned char*>(jpeg->data());
    ASSERT_EQ(tjDecompressHeader3(decoder, data, jpeg->size(), &width, &height, &sampling, &colourspace), 0);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
    ASSERT_EQ(tjDecompress2(decoder, data, jpeg->size(), rgb.data(), width, 0, height, TJPF_RGB, 0), 0);
    tjDestroy(decoder);
    for (std::size_t at : {std::size_t{0}, rgb.size() / 2 / 3 * 3, rgb.size() - 3}) {
        EXPECT_NEAR(rgb[at], 0x33, 6) << at;
        EXPECT_NEAR(rgb[at + 1], 0x66, 6) << at;
        EXPECT_NEAR(rgb[at + 2], 0x99, 6) << at;
    }
}

TEST_F(Fixture, AGrabOfNoWindowGivesNothing) {
    EXPECT_FALSE(capture_window_jpeg(0x7ffffff0, 0.7));
    const auto unmapped = window("Unmapped", 200, 200, false);
    sync();
    auto grabber = WindowGrabber::open();
    ASSERT_TRUE(grabber);
    EXPECT_FALSE(grabber->grab(unmapped, 0.7));
}

TEST(WindowRules, WhatTheListingOffers) {
    WindowFacts ok{true, false, false, "Editor", 100, 100};
    EXPECT_TRUE(is_capturable(ok));
    auto with = [&](auto change) {
        WindowFacts f = ok;
        change(f);
        return is_capturable(f);
    };
    EXPECT_FALSE(with([](auto& f) { f.viewable = false; }));
    EXPECT_FALSE(with([](auto& f) { f.hidden = true; }));
    EXPECT_FALSE(with([](auto& f) { f.tool = true; }));
    EXPECT_FALSE(with([](auto& f) { f.title.clear(); }));
    EXPECT_FALSE(with([](auto& f) { f.height = 99; }));
    EXPECT_FALSE(with([](auto& f) { f.width = 99; }));
    EXPECT_FALSE(with([](auto& f) { f.title = "ZephForge"; }));
    EXPECT_TRUE(with([](auto& f) { f.title = "ZephForge - notes"; }));
    EXPECT_EQ(jpeg_quality(0.7), 70);
    EXPECT_EQ(jpeg_quality(2), 100);
    EXPECT_EQ(jpeg_quality(-1), 0);
    EXPECT_EQ(jpeg_quality(0.005), 1);
}

}  // namespace
}  // namespace zeph::webcam
