// The media routes (device list, stream, snapshot, configure, start, stop) and what the
// front-end commands share with them: the replies' JSON and the configuration rules.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "companion/http/router.h"
#include "media/devices/listing.h"
#include "media/screencapture/screencapture.h"

namespace zeph::webcam {

inline constexpr int kMaxViewers = 8;
inline constexpr std::chrono::seconds kSnapshotWait{5};

// The device list as the route writes it (fields in order) and as the command does (keys in
// byte order); windows always empty there.
std::string device_list_route_text(const DeviceList& list);
Json device_list_value(const DeviceList& list);
Json windows_value(const std::vector<WindowInfo>& windows);

// One configure request: each value given replaces its setting.
struct ConfigureRequest {
    std::optional<std::string> video_device, video_device_name, audio_device, resolution, source_type;
    std::optional<std::uint32_t> framerate;
};
// The settings after the request, or its refusal; nothing is changed until all of it passed.
// The route's resolution and frame-rate texts list the allowed values, the command's do not.
Expected<WebcamSettings> configured_settings(const WebcamSettings& current, const ConfigureRequest& request, bool route_texts);
// A device id the settings may keep for that kind: never empty or with control characters, and
// for a camera or the screen only the forms ffmpeg may get.
bool is_valid_device_id(std::string_view id, std::optional<SourceType> kind);
// The value of a query parameter, form-decoded ("+" a space), the last one winning.
std::optional<std::string> query_param(const std::optional<std::string>& query, std::string_view name);

std::vector<Route> media_routes(const WebcamState& state);

}  // namespace zeph::webcam
