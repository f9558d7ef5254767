// The capture devices ffmpeg can see, parsed from its listing: DirectShow's (Windows) and
// video4linux's (here), and the rules for the device ids that may reach ffmpeg.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected.h"

namespace zeph::webcam {

struct DeviceEntry {
    std::string index;  // what the settings keep as `video_device`
    std::string name;
    bool operator==(const DeviceEntry&) const = default;
};

struct DeviceList {
    std::vector<DeviceEntry> video_devices;
    std::vector<DeviceEntry> screen_devices;
    std::vector<DeviceEntry> audio_devices;
    bool operator==(const DeviceList&) const = default;
};

// One DirectShow listing line: "[N] Name" (a bracketed log prefix passed over) or a quoted
// name not starting with "@"; nothing for other lines and alternative names.
std::optional<DeviceEntry> parse_device_line(std::string_view line);
// A whole DirectShow listing, sections by their header lines (video until told otherwise).
DeviceList parse_dshow_listing(std::string_view text);

// One line of `ffmpeg -sources v4l2`: "  [*] /dev/videoN [Name]".
std::optional<DeviceEntry> parse_v4l2_line(std::string_view line);
std::vector<DeviceEntry> parse_v4l2_listing(std::string_view text);

// Device ids as they may reach ffmpeg here: a camera "/dev/videoN" (a bare N means it), a
// screen a local display ":N" or ":N.M" (a bare number: this program's own display). Nothing
// for anything else.
std::optional<std::string> camera_device_path(std::string_view id);
std::optional<std::string> screen_display(std::string_view id);
// This program's own display ($DISPLAY) when it is a local one, as ":N.M".
std::optional<std::string> own_display();

inline constexpr std::chrono::seconds kListingTimeLimit{10};

// Runs `ffmpeg` with the platform's listing arguments (at most kListingTimeLimit) and parses
// what it prints; the screen device is this program's display. "Failed to run ffmpeg: <why>".
Expected<DeviceList> list_devices(const std::string& ffmpeg);

}  // namespace zeph::webcam
