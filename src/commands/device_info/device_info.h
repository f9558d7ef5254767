// get_device_info: the facts a user needs to pair a phone with this desktop, in one reply.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "companion/network/zerotier.h"
#include "framework/commands.h"

namespace zeph::commands {

// What the reply is made of, gathered by the command.
struct DeviceFacts {
    std::string hostname, username, local_ip;
    std::vector<webcam::ZeroTierAddress> zerotier;
    std::uint16_t port = 0;
    bool streaming = false;
    std::string token, ffmpeg, home, mux;
};

// The reply: a plain JSON object, so its keys come in byte order at every level.
nlohmann::json device_info_value(const DeviceFacts& facts);

// The user name the reply shows: $USER, else "unknown".
std::string device_user_name();

// get_device_info, over the companion server's state.
void register_device_info_command(framework::CommandRegistry& commands);

}  // namespace zeph::commands
