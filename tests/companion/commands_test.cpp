// The webcam_* commands on a managed companion state: configuration with the command's own
// texts (nothing changes on a refusal), start and stop, and the window list's failure text.
#include "companion/commands.h"

#include <gtest/gtest.h>

#include "companion/state/state.h"
#include "framework/test_app.h"
#include "testing/temp_home.h"

namespace zeph::webcam {
namespace {

struct Commands : testing::Test {
    void SetUp() override {
        auto state = create_webcam_state(nullptr);
        ASSERT_TRUE(state);
        framework::AppBuilder builder;
        builder.manage<WebcamState>(*state);
        register_webcam_commands(builder.commands());
        t = test::make_test_app(std::move(builder));
        this->state = *state;
    }
    test::TempHome home;
    test::TestApp t;
    WebcamState state;
};

TEST_F(Commands, ConfigureChecksTheWholeCallSavesAndAnswersTheSettings) {
    auto changed = t.call("webcam_configure", {{"sourceType", "screen"}, {"resolution", "native"}, {"framerate", 15}});
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(changed->dump(), R"({"settings":{"audio_device":"0","framerate":15,"resolution":"native","source_type":"screen",)"
                               R"("video_device":"0","video_device_name":""},"status":"ok"})");
    auto saved = load_webcam_settings();
    EXPECT_EQ(saved.source_type, SourceType::Screen);

    // Refused at the resolution: the kind named before it is not taken either.
    auto refused = t.call("webcam_configure", {{"sourceType", "camera"}, {"resolution", "native"}});
    EXPECT_EQ(refused.error(), "Invalid resolution");
    EXPECT_EQ(state.inner->lock()->settings.source_type, SourceType::Screen);
    EXPECT_EQ(t.call("webcam_configure", {{"framerate", 25}}).error(), "Invalid framerate");
    EXPECT_EQ(t.call("webcam_configure", {{"videoDevice", "/dev/video0"}}).error(), "Invalid video device identifier");
    EXPECT_FALSE(t.call("webcam_configure", {{"framerate", "30"}}));  // the argument reader refuses it
}

TEST_F(Commands, StartFailsWithTheStartsTextAndStopAlwaysStops) {
    ASSERT_TRUE(t.call("webcam_configure", {{"sourceType", "window"}, {"videoDevice", "not-a-window"}}));
    EXPECT_EQ(t.call("webcam_start").error(), "Invalid window ID: not-a-window");
    EXPECT_FALSE(state.inner->lock()->running);
    EXPECT_EQ(t.call("webcam_stop")->dump(), R"({"status":"stopped"})");
    auto status = t.call("webcam_status");
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["running"], false);
}

TEST_F(Commands, WithoutADisplayTheWindowListSaysWhy) {
    home.unset("DISPLAY");
    auto listed = t.call("webcam_list_windows");
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().rfind("Failed to list windows: ", 0), 0u) << listed.error();
    auto devices = t.call("webcam_devices");
    ASSERT_TRUE(devices) << devices.error();
    EXPECT_EQ((*devices)["screenDevices"], framework::Json::array());
    EXPECT_EQ(devices->begin().key(), "audioDevices");
}

}  // namespace
}  // namespace zeph::webcam
