#include "media/devices/listing.h"

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/temp_home.h"

namespace zeph::webcam {
namespace {

TEST(DeviceLines, DirectShowLinesByTheBracketThenTheQuoteRule) {
    struct Case {
        const char* line;
        std::optional<DeviceEntry> entry;
    };
    const Case cases[] = {
        {R"([dshow @ 000001] "Integrated Camera" (video))", DeviceEntry{"Integrated Camera", "Integrated Camera"}},
        {R"([dshow @ 000001]   Alternative name "@device_pnp_\\?\usb#vid")", std::nullopt},
        {R"([dshow @ 000001] "@device_pnp_x")", std::nullopt},
        {"[AVFoundation indev @ 0x7f] [1] FaceTime Camera", DeviceEntry{"1", "FaceTime Camera"}},
        {"[0] Camera", DeviceEntry{"0", "Camera"}},
        {"[2]    ", std::nullopt},
        {R"([2]   "Quoted After")", DeviceEntry{"2", R"("Quoted After")"}},
        {R"x([x] "Mic (Realtek)")x", DeviceEntry{"Mic (Realtek)", "Mic (Realtek)"}},
        {R"(no quotes at all)", std::nullopt},
        {R"(one " quote)", std::nullopt},
        {R"(empty "" quotes)", std::nullopt},
        {"[12 unclosed", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_device_line(c.line), c.entry) << c.line;
}

TEST(DeviceLines, DirectShowSectionsDecideTheKind) {
    const auto list = parse_dshow_listing(
        "ffmpeg version n6\r\n"
        "[dshow @ 1] DirectShow video devices (some may be both video and audio devices)\r\n"
        "[dshow @ 1]  \"USB Camera\"\r\n"
        "[dshow @ 1]  \"Capture screen 0\"\r\n"
        "[dshow @ 1]  \"capture screen 1\"\r\n"
        "[dshow @ 1] DirectShow audio devices\r\n"
        "[dshow @ 1]  \"Microphone (USB)\"\r\n"
        "[dshow @ 1]     Alternative name \"@device_cm_x\"\r\n"
        "[dshow @ 1] DirectShow video devices\r\n"
        "[dshow @ 1]  \"Second Camera\" (video)\n");
    EXPECT_EQ(list.video_devices,
              (std::vector<DeviceEntry>{
                  {"USB Camera", "USB Camera"}, {"capture screen 1", "capture screen 1"}, {"Second Camera", "Second Camera"}}));
    EXPECT_EQ(list.screen_devices, (std::vector<DeviceEntry>{{"Capture screen 0", "Capture screen 0"}}));
    EXPECT_EQ(list.audio_devices, (std::vector<DeviceEntry>{{"Microphone (USB)", "Microphone (USB)"}}));
    // Without header lines everything is video.
    EXPECT_EQ(parse_dshow_listing("\"Mic\" (audio)\n").video_devices.size(), 1u);
}

TEST(DeviceLines, Video4LinuxSources) {
    struct Case {
        const char* line;
        std::optional<DeviceEntry> entry;
    };
    const Case cases[] = {
        {"  * /dev/video0 [Integrated Camera: Integrated C]", DeviceEntry{"/dev/video0", "Integrated Camera: Integrated C"}},
        {"    /dev/video2 [USB Camera [HD]]", DeviceEntry{"/dev/video2", "USB Camera [HD]"}},
        {"Auto-detected sources for video4linux2,v4l2:", std::nullopt},
        {"  /dev/video0", std::nullopt},
        {"  /dev/video0 []", std::nullopt},
        {"  /dev/sda [Disk]", std::nullopt},
        {"  /dev/video0x [Odd]", std::nullopt},
        {"  * /dev/video1 Name without brackets", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_v4l2_line(c.line), c.entry) << c.line;
    EXPECT_EQ(parse_v4l2_listing("Auto-detected sources for video4linux2,v4l2:\n  * /dev/video0 [A]\r\n    /dev/video1 [B]\n"),
              (std::vector<DeviceEntry>{{"/dev/video0", "A"}, {"/dev/video1", "B"}}));
}

TEST(DeviceIds, OnlyTheFormsFfmpegMayGet) {
    test::TempHome home;
    home.set("DISPLAY", ":7");
    EXPECT_EQ(own_display(), ":7.0");
    struct Case {
        const char* id;
        std::optional<std::string> camera, screen;
    };
    const Case cases[] = {
        {"0", "/dev/video0", ":7.0"},
        {"12", "/dev/video12", ":7.0"},
        {"/dev/video3", "/dev/video3", std::nullopt},
        {":1", std::nullopt, ":1.0"},
        {":1.2", std::nullopt, ":1.2"},
        {"", std::nullopt, std::nullopt},
        {"/dev/video", std::nullopt, std::nullopt},
        {"/dev/../dev/video0", std::nullopt, std::nullopt},
        {"-i", std::nullopt, std::nullopt},
        {"host:0", std::nullopt, std::nullopt},
        {":1.", std::nullopt, std::nullopt},
        {":x", std::nullopt, std::nullopt},
        {"video=USB Camera", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(camera_device_path(c.id), c.camera) << c.id;
        EXPECT_EQ(screen_display(c.id), c.screen) << c.id;
    }
    home.set("DISPLAY", "remote:10.0");
    EXPECT_EQ(own_display(), std::nullopt);
    EXPECT_EQ(screen_display("0"), std::nullopt);
}

TEST(DeviceListing, AProgramThatCannotRunSaysSoAndARealFfmpegListsNoCamera) {
    auto missing = list_devices("/nonexistent/ffmpeg");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message.rfind("Failed to run ffmpeg: ", 0), 0u) << missing.error().message;

    test::TempHome home;
    home.set("DISPLAY", ":5");
    const std::string ffmpeg = "/usr/bin/ffmpeg";
    if (access(ffmpeg.c_str(), X_OK) != 0) GTEST_SKIP() << "no ffmpeg";
    auto list = list_devices(ffmpeg);
    ASSERT_TRUE(list) << list.error().message;
    EXPECT_TRUE(list->audio_devices.empty());
    EXPECT_EQ(list->screen_devices, (std::vector<DeviceEntry>{{":5.0", "Display :5.0"}}));
    // This machine has no camera.
    EXPECT_EQ(list->video_devices.empty(), !std::filesystem::exists("/dev/video0"));
}

TEST(DeviceListing, AListingThatHangsIsKilledAfterTenSeconds) {
    test::TempHome home;
    const auto script = home.path() / "ffmpeg";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\nexec sleep 60\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const auto started = std::chrono::steady_clock::now();
    auto list = list_devices(script.string());
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message, "Failed to run ffmpeg: timed out after 10 s");
    EXPECT_GE(took, std::chrono::seconds(10));
    EXPECT_LT(took, std::chrono::seconds(30));
}

}  // namespace
}  // namespace zeph::webcam
