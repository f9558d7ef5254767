// The pairing facts from the command, over a companion state of its own in a private home.
#include "commands/device_info/device_info.h"

#include <gtest/gtest.h>

#include "companion/state/state.h"
#include "framework/test_app.h"
#include "media/devices/ffmpeg.h"
#include "mux/pipe/pipe.h"
#include "platform/platform.h"
#include "support/version.h"
#include "testing/temp_home.h"

namespace zeph::commands {
namespace {

using framework::Json;

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (auto& [key, _] : object.items()) keys.push_back(key);
    return keys;
}

TEST(DeviceInfo, TheCommandGivesEveryFactInByteOrder) {
    test::TempHome home;
    home.unset("USER");
    auto state = webcam::create_webcam_state(nullptr);
    ASSERT_TRUE(state) << state.error().message;
    const std::string token = *state->token;
    state->inner->lock()->port = 3005;
    framework::AppBuilder builder;
    builder.manage<webcam::WebcamState>(std::move(*state));
    register_device_info_command(builder.commands());
    auto t = test::make_test_app(std::move(builder));
    auto reply = t.call("get_device_info");
    ASSERT_TRUE(reply) << reply.error();
    const Json& info = *reply;

    EXPECT_EQ(keys_of(info), (std::vector<std::string>{"appVersion", "arch", "companion", "hostname", "localIp", "os", "paths",
                                                       "username", "zeroTierIps"}));
    EXPECT_EQ(keys_of(info["companion"]), (std::vector<std::string>{"port", "streamUrl", "streaming", "token"}));
    EXPECT_EQ(keys_of(info["paths"]), (std::vector<std::string>{"ffmpeg", "home", "mux"}));
    EXPECT_EQ(info["appVersion"], std::string(VERSION));
    EXPECT_EQ(info["os"], "linux");
    EXPECT_EQ(info["arch"], "x86_64");
    EXPECT_EQ(info["username"], "unknown") << "USER unset";
    EXPECT_EQ(info["hostname"], platform::host_name().value_or("unknown"));
    const std::string ip = platform::local_ip_string();
    EXPECT_EQ(info["localIp"], ip);
    EXPECT_EQ(info["companion"]["port"], 3005);
    EXPECT_EQ(info["companion"]["streaming"], false);
    EXPECT_EQ(info["companion"]["token"], token);
    EXPECT_EQ(info["companion"]["streamUrl"], "http://" + ip + ":3005/stream?token=" + token);
    EXPECT_EQ(info["paths"]["ffmpeg"], "") << "not resolved yet";
    EXPECT_EQ(info["paths"]["home"], (home.path() / "home").string());
    EXPECT_EQ(info["paths"]["mux"], mux::pipe_name());
    EXPECT_TRUE(info["zeroTierIps"].is_array());
}

TEST(DeviceInfo, TheFfmpegPathOnceResolved) {
    test::TempHome home;
    auto state = webcam::create_webcam_state(nullptr);
    ASSERT_TRUE(state) << state.error().message;
    framework::AppBuilder builder;
    builder.manage<webcam::WebcamState>(std::move(*state));
    register_device_info_command(builder.commands());
    auto t = test::make_test_app(std::move(builder));
    ASSERT_TRUE(webcam::FFMPEG_PATH.set("/usr/bin/ffmpeg"));
    auto reply = t.call("get_device_info");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["paths"]["ffmpeg"], "/usr/bin/ffmpeg");
}

TEST(DeviceInfo, ZeroTierAddressesAreObjectsInTheOrderFound) {
    DeviceFacts facts;
    facts.zerotier = {{"10.147.17.5", "home"}, {"10.147.18.9", "work"}};
    EXPECT_EQ(device_info_value(facts)["zeroTierIps"].dump(),
              R"([{"ip":"10.147.17.5","network":"home"},{"ip":"10.147.18.9","network":"work"}])");
}

}  // namespace
}  // namespace zeph::commands
