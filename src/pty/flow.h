// Flow control between a terminal's output and the page: the page acknowledges the characters
// its widget has taken in (ack_pty), and a terminal with too much output unacknowledged stops
// reading until the page has caught up. Without it a fast program outruns the widget, which
// then throws output away.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string_view>

namespace zeph::pty {

// A terminal's output goes to the page in at most one event per tick.
inline constexpr std::chrono::milliseconds OUTPUT_TICK{16};

// Characters as the page counts them (UTF-16 code units).
// Room for several of the page's pieces, so that the terminal reads on while the page parses one;
// and what of a flood waits when the page is ready again it mostly takes in unparsed, so the more
// that waits, the less is parsed: from 4M to 8M, a flood of lines reached its end a fifth sooner.
inline constexpr std::size_t FLOW_HIGH_WATERMARK = 8'000'000;  // reading stops above this
inline constexpr std::size_t FLOW_LOW_WATERMARK = 4'000'000;   // and starts again below this

// The length of valid UTF-8 text in UTF-16 code units: what the page's string length gives.
std::size_t page_length(std::string_view utf8);

// One terminal's unacknowledged output. Thread-safe.
class OutputFlow {
public:
    // Output handed to the page.
    void sent(std::size_t chars);
    // The page took `chars` in; more than was sent counts as all of it.
    void acknowledged(std::size_t chars);
    // Above the high watermark, and not yet back below the low one.
    bool paused() const;
    // How many more characters may go before the high watermark is passed; no bound once closed.
    std::size_t room() const;
    // Blocks while paused; returns at once once closed.
    void wait_open();
    // The terminal is going: nothing waits any more.
    void close();
    // Called (from the acknowledging thread) each time a pause ends, and on close.
    void on_open(std::function<void()> callback);

private:
    void opened(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::condition_variable open_;
    std::size_t unacked_ = 0;
    bool paused_ = false;
    bool closed_ = false;
    std::function<void()> on_open_;
};

}  // namespace zeph::pty
