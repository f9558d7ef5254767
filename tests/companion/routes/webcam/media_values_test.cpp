// What the media routes and the front end's commands share: the configuration rules, the
// stream's token parameter and the device list's two key orders.
#include "companion/routes/webcam/media.h"

#include <gtest/gtest.h>

namespace zeph::webcam {
namespace {

TEST(Configure, TheWholeRequestIsCheckedBeforeAnythingChanges) {
    const WebcamSettings defaults;
    struct Case {
        const char* name;
        ConfigureRequest request;
        std::string route_error, command_error;  // "" when accepted
    };
    auto req = [](auto fill) {
        ConfigureRequest r;
        fill(r);
        return r;
    };
    const Case cases[] = {
        {"empty", {}, "", ""},
        {"screen native", req([](auto& r) {
             r.source_type = "screen";
             r.resolution = "native";
         }),
         "", ""},
        {"camera native", req([](auto& r) {
             r.source_type = "camera";
             r.resolution = "native";
         }),
         "Invalid resolution. Must be one of: 640x480, 1280x720, 1920x1080", "Invalid resolution"},
        {"window 4k", req([](auto& r) {
             r.source_type = "window";
             r.resolution = "3840x2160";
         }),
         "Invalid resolution. Must be one of: native, 1280x720, 1920x1080, 2560x1440", "Invalid resolution"},
        {"capital kind", req([](auto& r) { r.source_type = "Screen"; }),
         "Invalid source_type (must be 'camera', 'screen', or 'window')",
         "Invalid source_type (must be 'camera', 'screen', or 'window')"},
        {"kind with space", req([](auto& r) { r.source_type = "camera "; }),
         "Invalid source_type (must be 'camera', 'screen', or 'window')",
         "Invalid source_type (must be 'camera', 'screen', or 'window')"},
        {"framerate 25", req([](auto& r) { r.framerate = 25; }), "Invalid framerate. Must be one of: 15, 24, 30, 60",
         "Invalid framerate"},
        {"framerate 60", req([](auto& r) { r.framerate = 60; }), "", ""},
        {"empty device", req([](auto& r) { r.video_device = ""; }), "Invalid video device identifier",
         "Invalid video device identifier"},
        {"camera path", req([](auto& r) { r.video_device = "/dev/video1"; }), "", ""},
        {"camera by name", req([](auto& r) { r.video_device = "USB Camera"; }), "Invalid video device identifier",
         "Invalid video device identifier"},
        {"camera option", req([](auto& r) { r.video_device = "-i"; }), "Invalid video device identifier",
         "Invalid video device identifier"},
        {"screen display", req([](auto& r) {
             r.source_type = "screen";
             r.video_device = ":0.0";
         }),
         "", ""},
        {"screen as camera path", req([](auto& r) {
             r.source_type = "screen";
             r.video_device = "/dev/video0";
         }),
         "Invalid video device identifier", "Invalid video device identifier"},
        {"window any text", req([](auto& r) {
             r.source_type = "window";
             r.video_device = "Editor [x] é";
         }),
         "", ""},
        {"window tab", req([](auto& r) {
             r.source_type = "window";
             r.video_device = "a\tb";
         }),
         "Invalid video device identifier", "Invalid video device identifier"},
        {"window C1 control", req([](auto& r) {
             r.source_type = "window";
             r.video_device = "a\xC2\x85";
         }),
         "Invalid video device identifier", "Invalid video device identifier"},
        {"audio newline", req([](auto& r) { r.audio_device = "mic\n"; }), "Invalid audio device identifier",
         "Invalid audio device identifier"},
        {"audio with spaces", req([](auto& r) { r.audio_device = "Mic (USB)"; }), "", ""},
        {"empty name", req([](auto& r) { r.video_device_name = ""; }), "", ""},
    };
    for (const auto& c : cases) {
        auto route = configured_settings(defaults, c.request, true);
        auto command = configured_settings(defaults, c.request, false);
        EXPECT_EQ(route ? std::string() : route.error().message, c.route_error) << c.name;
        EXPECT_EQ(command ? std::string() : command.error().message, c.command_error) << c.name;
    }
    auto changed = configured_settings(defaults, req([](auto& r) {
                                           r.source_type = "screen";
                                           r.resolution = "native";
                                           r.framerate = 15;
                                       }),
                                       true);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->source_type, SourceType::Screen);
    EXPECT_EQ(changed->resolution, "native");
    EXPECT_EQ(changed->framerate, 15u);
    EXPECT_EQ(changed->video_device, "0");
}

TEST(StreamToken, TheQueryIsFormDecodedAndTheLastValueWins) {
    EXPECT_EQ(query_param(std::string("token=%61%62"), "token"), "ab");
    EXPECT_EQ(query_param(std::string("token=a&token=b"), "token"), "b");
    EXPECT_EQ(query_param(std::string("x=1&token=a+b"), "token"), "a b");
    EXPECT_EQ(query_param(std::string("Token=a"), "token"), std::nullopt);
    EXPECT_EQ(query_param(std::nullopt, "token"), std::nullopt);
    EXPECT_EQ(query_param(std::string("token"), "token"), "");
}

TEST(MediaReplies, DeviceListKeysInTheirTwoOrders) {
    DeviceList list;
    list.video_devices.push_back({"/dev/video0", "Cam"});
    EXPECT_EQ(device_list_route_text(list),
              R"({"videoDevices":[{"index":"/dev/video0","name":"Cam"}],"screenDevices":[],"audioDevices":[],"windows":[]})");
    EXPECT_EQ(device_list_value(list).dump(),
              R"({"audioDevices":[],"screenDevices":[],"videoDevices":[{"index":"/dev/video0","name":"Cam"}],"windows":[]})");
    EXPECT_EQ(windows_value({{7, "Editor", 1, 2, 300, 200}}).dump(),
              R"([{"height":200,"id":7,"ownerName":"Editor","title":"Editor","width":300,"x":1,"y":2}])");
}

}  // namespace
}  // namespace zeph::webcam
