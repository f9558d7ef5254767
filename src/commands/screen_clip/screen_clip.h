// Pictures for the assistants, first kind: a clip of a screen region the user picks, saved as a
// PNG file in ~/ZephForge/.screenshots (where the website captures go too).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "framework/commands.h"

namespace zeph::commands {

// ~/ZephForge/.screenshots, made when missing; the error is the reply's whole text.
Expected<std::filesystem::path> screenshots_dir();

// `<dir>/<prefix>-<milliseconds since 1970>.png`.
std::filesystem::path stamped_png(const std::filesystem::path& dir, std::string_view prefix);

// Lets the user pick a region of the screen and saves it as a PNG at `png`.
class ScreenClipper {
public:
    virtual ~ScreenClipper() = default;
    // "Screenshot cancelled" when the user gave up, nothing was saved or `deadline` passed
    // (what the clipper started is gone by then); "Failed to run screenshot capture: ..."
    // when it could not start.
    virtual Expected<void> clip(const std::filesystem::path& png, std::chrono::milliseconds deadline) = 0;
};
// The host system's: on X11 the region picker of maim, in its own process group.
std::unique_ptr<ScreenClipper> system_screen_clipper();

inline constexpr std::chrono::seconds kClipDeadline{120};

// The saved clip's path. Blocks: run it off the runtime's workers.
Expected<std::string> capture_screenshot(ScreenClipper& clipper, std::chrono::milliseconds deadline);

// capture_screenshot: the clip also goes on the clipboard.
void register_screen_clip_commands(framework::CommandRegistry& commands);

}  // namespace zeph::commands
