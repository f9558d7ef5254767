// The X display as a user's desktop meets the program: what a window shows, and a clipboard
// manager. Kept apart: Xlib's macros clash with other headers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zeph::test {

struct Capture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // rows from the top, three bytes a pixel
    std::string ppm() const;        // as a binary PPM image
};

// Waits up to `timeout` for a top-level window of process `pid` titled `title` to be on screen
// (another program's window of that title may still be closing), then takes its
// pixels `after` later, or, when nothing has been drawn into it by then (the X server shows
// black), as soon as something has; nothing when it never came up or was never drawn.
std::optional<Capture> capture_first_frame(const std::string& title, long pid, std::chrono::milliseconds after,
                                           std::chrono::milliseconds timeout);

// A top-level window's place on the screen, as the X server has it.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ScreenRect&) const = default;
};
// The viewable top-level window titled `title` (of any process): where it is, and moved or
// resized as another program (a window manager, xdotool) does it. False when there is none.
std::optional<ScreenRect> window_rect(const std::string& title);
bool move_window(const std::string& title, int x, int y);
bool resize_window(const std::string& title, int width, int height);
// The whole screen.
std::optional<Capture> capture_screen();

// A text kept on the root window as a property, each call on a connection of its own: a server
// that resets when its last client leaves forgets it.
bool set_root_mark(const std::string& text);
std::optional<std::string> root_mark();

// Stands in for the desktop's clipboard manager: owns CLIPBOARD_MANAGER and, when a program
// hands its clipboard over on the way out (SAVE_TARGETS), reads the clipboard's text as a
// manager keeps it, then tells the program the clipboard is saved.
class ClipboardManager {
public:
    ClipboardManager();
    ~ClipboardManager();
    ClipboardManager(const ClipboardManager&) = delete;
    ClipboardManager& operator=(const ClipboardManager&) = delete;

    // Whether it owns the manager's selection.
    bool ready();
    // The text handed over, once a program has done so within `timeout`.
    std::optional<std::string> wait_for_saved(std::chrono::milliseconds timeout);

private:
    void serve();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<bool> ready_;
    std::optional<std::string> saved_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace zeph::test
