// What a window of the X display shows, for tests that look at the screen itself. Kept apart:
// Xlib's macros clash with other headers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zeph::test {

struct Capture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // rows from the top, three bytes a pixel
    std::string ppm() const;        // as a binary PPM image
};

// Waits up to `timeout` for a top-level window titled `title` to be on screen, then takes its
// pixels `after` later; nothing when it never came up.
std::optional<Capture> capture_after_map(const std::string& title, std::chrono::milliseconds after,
                                         std::chrono::milliseconds timeout);

}  // namespace zeph::test
