// Pictures for the assistants: a clip of a screen region the user picks, and a whole web page
// rendered by a headless browser. Both land as PNG files in ~/ZephForge/.screenshots.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "framework/commands.h"

namespace zeph::commands {

// ~/ZephForge/.screenshots, made when missing; the error is the reply's whole text.
Expected<std::filesystem::path, std::string> screenshots_dir();

// Lets the user pick a region of the screen and saves it as a PNG at `png`.
class ScreenClipper {
public:
    virtual ~ScreenClipper() = default;
    // "Screenshot cancelled" when the user gave up, nothing was saved or `deadline` passed
    // (what the clipper started is gone by then); "Failed to run screenshot capture: ..."
    // when it could not start.
    virtual Expected<void, std::string> clip(const std::filesystem::path& png, std::chrono::milliseconds deadline) = 0;
};
// The host system's: on X11 the region picker of maim, in its own process group.
std::unique_ptr<ScreenClipper> system_screen_clipper();

inline constexpr std::chrono::seconds kClipDeadline{120};

// The saved clip's path. Blocks: run it off the runtime's workers.
Expected<std::string, std::string> capture_screenshot(ScreenClipper& clipper, std::chrono::milliseconds deadline);

// The address the capture loads: `url` trimmed, a scheme in front unless it begins with
// "http://" or "https://" ("http://" for a loopback or private-range host, else "https://");
// "" for a blank one.
std::string website_address(std::string_view url);

// The whole page at `address` as PNG bytes, or the error text the page shows. Blocks (seconds).
Expected<std::string, std::string> capture_page_png(const std::string& address);

// The saved capture's path. Blocks.
Expected<std::string, std::string> capture_website(const std::string& url);

// capture_screenshot (the clip also goes on the clipboard) and capture_website.
void register_capture_commands(framework::CommandRegistry& commands);

}  // namespace zeph::commands
