// Window capture: the desktop's capturable windows and JPEG grabs of one window, behind one
// small interface (X11 through xcb here). Every call is blocking; run it off the runtime.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected.h"

namespace zeph::webcam {

struct WindowInfo {
    std::uint32_t id = 0;
    std::string title;  // also the owner name in replies
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};

// What the listing knows of one top-level window.
struct WindowFacts {
    bool viewable = false;
    bool hidden = false;  // minimised: _NET_WM_STATE_HIDDEN, or iconic
    bool tool = false;    // override-redirect, or a utility, dock or toolbar type
    std::string title;
    std::int32_t width = 0, height = 0;
};

// Whether such a window is offered for capture (the program's own "ZephForge" window is not).
bool is_capturable(const WindowFacts& facts);

// The encoder's 1-100 quality from 0.0-1.0 (0.7 gives 70).
int jpeg_quality(double quality);

// The windows that can be captured, in the window manager's order (else stacking order).
Expected<std::vector<WindowInfo>> list_windows();

// One connection's grabs of windows (a capture loop keeps one for its whole run).
class WindowGrabber {
public:
    static Expected<WindowGrabber> open();
    WindowGrabber(WindowGrabber&&) noexcept;
    WindowGrabber& operator=(WindowGrabber&&) noexcept;
    ~WindowGrabber();

    // The whole window as JPEG; nothing when it cannot be grabbed (gone, unmapped, ...).
    std::optional<std::string> grab(std::uint32_t window, double quality);

    struct Impl;

private:
    explicit WindowGrabber(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A grab on a connection of its own.
std::optional<std::string> capture_window_jpeg(std::uint32_t window, double quality);

}  // namespace zeph::webcam
