#include "commands/device_info/device_info.h"

#include <fmt/format.h>

#include "companion/state/state.h"
#include "framework/app.h"
#include "framework/command_table.h"
#include "media/devices/ffmpeg.h"
#include "mux/pipe/pipe.h"
#include "platform/platform.h"
#include "support/blocking.h"
#include "support/utf8.h"
#include "support/version.h"

namespace zeph::commands {
namespace {

#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
constexpr std::string_view kArch = "unknown";
#endif

}  // namespace

nlohmann::json device_info_value(const DeviceFacts& facts) {
    nlohmann::json zerotier = nlohmann::json::array();
    for (const auto& address : facts.zerotier)
        zerotier.push_back(nlohmann::json{{"ip", address.ip}, {"network", address.network}});
    return nlohmann::json{
        {"appVersion", VERSION},
        {"arch", kArch},
        {"companion",
         {{"port", facts.port},
          {"streamUrl", fmt::format("http://{}:{}/stream?token={}", facts.local_ip, facts.port, facts.token)},
          {"streaming", facts.streaming},
          {"token", facts.token}}},
        {"hostname", facts.hostname},
        {"localIp", facts.local_ip},
        {"os", platform::PLATFORM_NAME},
        {"paths", {{"ffmpeg", facts.ffmpeg}, {"home", facts.home}, {"mux", facts.mux}}},
        {"username", facts.username},
        {"zeroTierIps", std::move(zerotier)},
    };
}

std::string device_user_name() {
    auto user = platform::env_var("USER");
    return user && !user->empty() && is_valid_utf8(*user) ? *user : "unknown";
}

void register_device_info_command(framework::CommandRegistry& commands) {
    framework::async_command(commands, "get_device_info", [](framework::App& app) -> boost::asio::awaitable<nlohmann::json> {
        auto& state = app.state<webcam::WebcamState>();
        DeviceFacts facts;
        facts.hostname = platform::host_name().value_or("unknown");
        facts.username = device_user_name();
        facts.local_ip = platform::local_ip_string();
        // zerotier-cli may take seconds: not on a worker of the runtime.
        auto find_zerotier = [] { return webcam::detect_zerotier_ips(); };
        facts.zerotier = co_await run_blocking(std::move(find_zerotier));
        {
            auto inner = co_await state.inner->async_lock();
            facts.port = inner->port;
            facts.streaming = inner->running;
        }
        facts.token = *state.token;
        facts.mux = mux::pipe_name();
        facts.ffmpeg = webcam::FFMPEG_PATH.get().value_or("");
        facts.home = webcam::home_dir_string();
        co_return device_info_value(facts);
    });
}

}  // namespace zeph::commands
