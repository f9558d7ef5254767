#include "media/devices/listing.h"

#include <fmt/format.h>

#include "platform/platform.h"
#include "support/strings.h"
#include "support/utf8.h"

namespace zeph::webcam {
namespace {

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

template <class Each>
void for_each_line(std::string_view text, Each each) {
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        each(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

std::optional<DeviceEntry> parse_device_line(std::string_view line) {
    for (std::size_t open = line.find('['); open != std::string_view::npos; open = line.find('[', open + 1)) {
        auto close = line.find(']', open + 1);
        if (close == std::string_view::npos) break;
        auto inside = line.substr(open + 1, close - open - 1);
        auto rest = trim_unicode_space(line.substr(close + 1));
        if (all_digits(inside) && !rest.empty()) return DeviceEntry{std::string(inside), std::string(rest)};
        open = close;
    }
    if (line.find("Alternative name") != std::string_view::npos) return std::nullopt;
    auto first = line.find('"');
    if (first == std::string_view::npos) return std::nullopt;
    auto second = line.find('"', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    auto name = line.substr(first + 1, second - first - 1);
    if (name.empty() || name.front() == '@') return std::nullopt;
    return DeviceEntry{std::string(name), std::string(name)};
}

DeviceList parse_dshow_listing(std::string_view text) {
    DeviceList out;
    bool audio = false;
    for_each_line(text, [&](std::string_view line) {
        auto has = [&](std::string_view what) { return line.find(what) != std::string_view::npos; };
        if (has("AVFoundation video devices") || has("DirectShow video devices")) {
            audio = false;
        } else if (has("AVFoundation audio devices") || has("DirectShow audio devices")) {
            audio = true;
        } else if (auto entry = parse_device_line(line)) {
            if (audio) out.audio_devices.push_back(std::move(*entry));
            else if (entry->name.starts_with("Capture screen"))
                out.screen_devices.push_back(std::move(*entry));
            else
                out.video_devices.push_back(std::move(*entry));
        }
    });
    return out;
}

std::optional<DeviceEntry> parse_v4l2_line(std::string_view line) {
    line = trim_ascii(line, " \t\r");
    if (line.starts_with('*')) line = trim_ascii(line.substr(1), " \t\r");
    auto space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    auto path = camera_device_path(line.substr(0, space));
    if (!path || *path != line.substr(0, space)) return std::nullopt;
    auto rest = trim_ascii(line.substr(space + 1), " \t\r");
    if (rest.size() < 3 || rest.front() != '[' || rest.back() != ']') return std::nullopt;
    auto name = trim_ascii(rest.substr(1, rest.size() - 2), " \t\r");
    if (name.empty()) return std::nullopt;
    return DeviceEntry{*path, std::string(name)};
}

std::vector<DeviceEntry> parse_v4l2_listing(std::string_view text) {
    std::vector<DeviceEntry> out;
    for_each_line(text, [&](std::string_view line) {
        if (auto entry = parse_v4l2_line(line)) out.push_back(std::move(*entry));
    });
    return out;
}

std::optional<std::string> camera_device_path(std::string_view id) {
    if (all_digits(id) && id.size() <= 4) return "/dev/video" + std::string(id);
    constexpr std::string_view prefix = "/dev/video";
    if (id.starts_with(prefix) && all_digits(id.substr(prefix.size())) && id.size() - prefix.size() <= 4) return std::string(id);
    return std::nullopt;
}

namespace {

// ":N" or ":N.M", as ":N.M".
std::optional<std::string> local_display(std::string_view id) {
    if (!id.starts_with(':')) return std::nullopt;
    id.remove_prefix(1);
    auto dot = id.find('.');
    auto display = id.substr(0, dot);
    auto screen = dot == std::string_view::npos ? std::string_view("0") : id.substr(dot + 1);
    if (!all_digits(display) || !all_digits(screen) || display.size() > 5 || screen.size() > 3) return std::nullopt;
    return fmt::format(":{}.{}", display, screen);
}

}  // namespace

std::optional<std::string> own_display() {
    auto display = platform::env_var("DISPLAY");
    return display ? local_display(*display) : std::nullopt;
}

std::optional<std::string> screen_display(std::string_view id) {
    if (all_digits(id)) return own_display();
    return local_display(id);
}

Expected<DeviceList> list_devices(const std::string& ffmpeg) {
    platform::ProcessSpec spec{ffmpeg, {"-hide_banner", "-sources", "v4l2"}};
    auto run = platform::run_capture(spec, {}, kListingTimeLimit);
    if (!run) {
        if (run.error().kind == ErrorKind::TimedOut)
            return fail(ErrorKind::TimedOut,
                        fmt::format("Failed to run ffmpeg: timed out after {} s", kListingTimeLimit.count()));
        return fail(run.error().with_prefix("Failed to run ffmpeg: "));
    }
    DeviceList out;
    out.video_devices = parse_v4l2_listing(utf8_lossy(run->out) + "\n" + utf8_lossy(run->err));
    if (auto display = own_display()) out.screen_devices.push_back({*display, "Display " + *display});
    return out;
}

}  // namespace zeph::webcam
