// Pictures for the assistants, second kind: a whole web page rendered by a headless browser,
// saved as a PNG file beside the screen clips.
#pragma once

#include <string>
#include <string_view>

#include "framework/commands.h"

namespace zeph::commands {

// The address the capture loads: `url` trimmed, a scheme in front unless it begins with
// "http://" or "https://" ("http://" for a loopback or private-range host, else "https://");
// "" for a blank one.
std::string website_address(std::string_view url);

// The whole page at `address` as PNG bytes, or the error text the page shows. Blocks (seconds).
Expected<std::string> capture_page_png(const std::string& address);

// The saved capture's path. Blocks.
Expected<std::string> capture_website(const std::string& url);

// capture_website.
void register_website_capture_commands(framework::CommandRegistry& commands);

}  // namespace zeph::commands
