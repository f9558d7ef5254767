// What a session's program may have switched on in the user's terminal, so that leaving the
// session can switch it off again. A pure scanner of the output stream: sequences may be cut
// anywhere between two chunks.
#pragma once

#include <string>
#include <string_view>

namespace zeph::mux::cli {

// Cursor keys and keypad back to normal, mouse and focus reporting off, bracketed paste off,
// the cursor shown, attributes and the scroll region reset (the cursor kept where it is).
inline constexpr std::string_view MODES_RESET =
    "\x1b[?1l\x1b>"
    "\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1005l\x1b[?1006l\x1b[?1015l\x1b[?1004l"
    "\x1b[?2004l\x1b[?25h\x1b[0m"
    "\x1b"
    "7\x1b[r\x1b"
    "8";

class ScreenModes {
public:
    // Takes the next piece of the session's output.
    void feed(std::string_view output);

    // The private mode (47, 1047 or 1049) that put the terminal on its alternate screen, or 0.
    int alternate_screen() const { return alternate_; }

    // The bytes that give the terminal back: off the alternate screen when the session is on
    // it (leaving it the way it came, so that a saved cursor comes back), then MODES_RESET.
    std::string reset() const;

private:
    void scan(std::string_view data);

    std::string carry_;  // an unfinished sequence at the end of the last piece
    int alternate_ = 0;
};

}  // namespace zeph::mux::cli
