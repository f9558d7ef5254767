// Capture sources and their control: ffmpeg for a camera or the screen (its output cut into
// JPEG frames), the window capture loop, and start_streaming, the one place that starts a
// source. Every source publishes whole JPEG frames on frame_tx.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "companion/state/state.h"

namespace zeph::webcam {

// Cuts a byte stream into JPEG frames, each from FF D8 through the first FF D9 after it. Bytes
// before a start marker go with the frame after them; past the overflow limit without a whole
// frame everything held is dropped.
class FrameCutter {
public:
    static constexpr std::size_t kInitialCapacity = 512 * 1024;
    static constexpr std::size_t kOverflowLimit = 10 * 1024 * 1024;

    FrameCutter() { buffer_.reserve(kInitialCapacity); }
    // Takes the bytes and gives the frames they complete, in order. Sets `overflowed` (to the
    // held length before it was dropped) when the limit was passed.
    std::vector<std::string> feed(std::string_view bytes, std::size_t* overflowed = nullptr);
    std::size_t held() const { return buffer_.size(); }

private:
    std::string buffer_;
    std::size_t searched_ = 0;  // no end marker in buffer_ before this (after the start marker)
};

// ffmpeg's error output as whole lines, less the progress line it rewrites in place twice a
// second; the last diagnostic is kept as the reason a source failed.
class FfmpegLog {
public:
    static constexpr std::size_t kLongestLine = 4096;
    // The lines these bytes complete, each trimmed, empty and progress lines left out.
    std::vector<std::string> feed(std::string_view bytes);
    // The unterminated rest, at the end of the output.
    std::vector<std::string> finish();
    // The last diagnostic: the message of the last "[component @ 0x...] message" line, else the
    // last line; "" when there was none.
    std::string reason() const;
    static bool is_progress(std::string_view line);

private:
    void take(std::string_view line, std::vector<std::string>& out);
    std::string partial_;
    std::string last_, last_component_;
};

// One part of the /stream body: the "--frame" line, its two headers, the frame and a CRLF.
std::string mjpeg_part(std::string_view frame);
// The end of a /stream body that the server ends: the closing "--frame--" line. Without it a
// reader cannot tell the end of the body from a part cut short, and the webview's reader asks
// for the next part again and again, holding the stream's connection for good.
inline constexpr std::string_view kMjpegClose = "--frame--\r\n";

// ffmpeg's arguments for a camera (`device` "/dev/videoN") or the screen (`device` ":N.M").
std::vector<std::string> ffmpeg_capture_args(const WebcamSettings& settings, std::string_view device);
// The device the settings name, in the form ffmpeg gets it; nothing when it is not allowed.
std::optional<std::string> capture_device(const WebcamSettings& settings);

// A window id: decimal digits with an optional "+", at most 4294967295.
std::optional<std::uint32_t> parse_window_id(std::string_view text);

struct WindowPacing {
    std::chrono::milliseconds interval;  // between the starts of two grabs
    std::uint32_t failure_limit;         // consecutive failed grabs that end the loop
};
WindowPacing window_pacing(std::uint32_t fps);
inline constexpr std::uint32_t kPauseAfterFailures = 30;  // from the 31st failure on, 200 ms more
inline constexpr std::chrono::milliseconds kFailurePause{200};
inline constexpr double kWindowJpegQuality = 0.7;

// How long a start waits for an ffmpeg source's first frame or its end.
inline constexpr std::chrono::seconds kStartWait{5};
// While viewers are attached, a capture that ends unasked is started again after these delays;
// when the last fails, the streams are ended.
inline constexpr std::chrono::milliseconds kRestartDelays[] = {std::chrono::milliseconds(500), std::chrono::milliseconds(1000),
                                                               std::chrono::milliseconds(2000)};

// Makes sure a source of the stored settings' kind runs; an error otherwise. A new or
// starting ffmpeg source counts as started once it gave its first frame, or when it is still
// running after kStartWait; one that ends first fails with ffmpeg's reason. The first form, for
// a caller that holds the lock, only starts; it gives the watch to wait on (null: nothing to
// wait for).
Expected<std::shared_ptr<SourceWatch>> start_source(WebcamInner& inner, const WebcamState& state);
Expected<void> start_streaming(const WebcamState& state);
boost::asio::awaitable<Expected<void>> start_streaming_async(WebcamState state);
// The outcome of a watched start: nothing while it is still undecided.
std::optional<Expected<void>> start_outcome(SourceWatch& watch);

// Stops whatever runs: the ffmpeg child killed and waited for, the window loop aborted (not
// waited for), `running` false. With the lock held.
void stop_capture(WebcamInner& inner);

}  // namespace zeph::webcam
