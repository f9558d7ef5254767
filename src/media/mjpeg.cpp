#include "media/mjpeg.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "media/devices/ffmpeg.h"
#include "media/devices/listing.h"
#include "media/screencapture/screencapture.h"
#include "support/log.h"
#include "support/utf8.h"

namespace zeph::webcam {
namespace {

// The first FF <second> at or after `from`.
std::size_t find_marker(const std::string& buffer, unsigned char second, std::size_t from) {
    for (std::size_t i = from; i + 1 < buffer.size(); ++i) {
        const void* hit = std::memchr(buffer.data() + i, 0xFF, buffer.size() - 1 - i);
        if (!hit) return std::string::npos;
        i = static_cast<std::size_t>(static_cast<const char*>(hit) - buffer.data());
        if (static_cast<unsigned char>(buffer[i + 1]) == second) return i;
    }
    return std::string::npos;
}

}  // namespace

std::vector<std::string> FrameCutter::feed(std::string_view bytes, std::size_t* overflowed) {
    std::vector<std::string> frames;
    buffer_.append(bytes);
    if (buffer_.size() > kOverflowLimit) {
        if (overflowed) *overflowed = buffer_.size();
        buffer_.clear();
        searched_ = 0;
        return frames;
    }
    // `searched_` is where the search goes on: before it there is no start marker, or (once a
    // start is known at the buffer's front) no end marker after it.
    for (;;) {
        const auto start = find_marker(buffer_, 0xD8, 0);
        if (start == std::string::npos || buffer_.size() - start - 2 < 2) break;
        const auto end = find_marker(buffer_, 0xD9, std::max(start + 2, searched_));
        if (end == std::string::npos) {
            searched_ = buffer_.size() - 1;
            break;
        }
        frames.push_back(buffer_.substr(start, end + 2 - start));
        buffer_.erase(0, end + 2);
        searched_ = 0;
    }
    return frames;
}

bool FfmpegLog::is_progress(std::string_view line) {
    // "frame=  42 fps= 15 q=5.0 size= ... time=00:00:02.80 bitrate= ... speed=1x"; an audio-only
    // one starts at "size=".
    return line.starts_with("frame=") || (line.starts_with("size=") && line.find("time=") != std::string_view::npos);
}

void FfmpegLog::take(std::string_view line, std::vector<std::string>& out) {
    const std::string lossy = utf8_lossy(line);
    std::string text(trim_unicode_space(lossy));
    if (text.empty() || is_progress(text)) return;
    last_ = text;
    if (text.starts_with('[')) {
        const auto close = text.find("] ");
        if (close != std::string::npos && text.find(" @ ") < close) last_component_ = text.substr(close + 2);
    }
    out.push_back(std::move(text));
}

std::vector<std::string> FfmpegLog::feed(std::string_view bytes) {
    std::vector<std::string> out;
    for (;;) {
        const auto end = bytes.find_first_of("\r\n");
        if (end == std::string_view::npos) break;
        partial_.append(bytes.substr(0, end));
        take(partial_, out);
        partial_.clear();
        bytes.remove_prefix(end + 1);
    }
    partial_.append(bytes);
    if (partial_.size() >= kLongestLine) {
        take(partial_, out);
        partial_.clear();
    }
    return out;
}

std::vector<std::string> FfmpegLog::finish() {
    std::vector<std::string> out;
    take(partial_, out);
    partial_.clear();
    return out;
}

std::string FfmpegLog::reason() const { return last_component_.empty() ? last_ : last_component_; }

std::string mjpeg_part(std::string_view frame) {
    std::string part = fmt::format("--frame\r\nContent-Type: image/jpeg\r\nContent-Length: {}\r\n\r\n", frame.size());
    part.reserve(part.size() + frame.size() + 2);
    part.append(frame);
    part.append("\r\n");
    return part;
}

std::vector<std::string> ffmpeg_capture_args(const WebcamSettings& s, std::string_view device) {
    const std::string fps = std::to_string(s.framerate);
    if (s.source_type == SourceType::Camera)
        return {"-f", "v4l2",  "-framerate", fps, "-video_size", s.resolution, "-i",  std::string(device),
                "-f", "mjpeg", "-q:v",       "5", "-r",          "15",         "-an", "pipe:1"};
    std::vector<std::string> args = {"-f", "x11grab", "-draw_mouse", "1", "-framerate", fps, "-i", std::string(device),
                                     "-f", "mjpeg",   "-q:v",        "5", "-r",         "15"};
    if (auto x = s.resolution.find('x'); s.resolution != "native" && x != std::string::npos) {
        args.push_back("-vf");
        args.push_back("scale=" + s.resolution.substr(0, x) + ":" + s.resolution.substr(x + 1));
    }
    args.push_back("-an");
    args.push_back("pipe:1");
    return args;
}

std::optional<std::string> capture_device(const WebcamSettings& settings) {
    switch (settings.source_type) {
        case SourceType::Camera: return camera_device_path(settings.video_device);
        case SourceType::Screen: return screen_display(settings.video_device);
        case SourceType::Window: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> parse_window_id(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

WindowPacing window_pacing(std::uint32_t fps) {
    if (fps < 2) return {std::chrono::milliseconds(1000), 10};
    return {std::chrono::milliseconds(1000 / fps), 10 * fps};
}

namespace {

Expected<platform::ChildProcess> spawn_ffmpeg(const WebcamSettings& settings, std::string_view device, const WebcamState& state,
                                              std::uint64_t source, const std::shared_ptr<SourceWatch>& watch);
void source_ended(WebcamState state, std::uint64_t source, bool gave_frames);

// Reads ffmpeg's output to its end and publishes each frame; then, if its child is still the
// current source, restarts it for the viewers or marks streaming stopped.
void mjpeg_frame_reader(int fd, WebcamState state, std::uint64_t source, std::shared_ptr<SourceWatch> watch) {
    FrameCutter cutter;
    std::string chunk(64 * 1024, '\0');
    std::uint64_t frames = 0;
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            log_errf("[MJPEG] Read error: {}", std::strerror(errno));
            break;
        }
        if (n == 0) {
            log_out("[MJPEG] ffmpeg stdout closed (read 0 bytes)");
            break;
        }
        std::size_t overflowed = 0;
        for (auto& frame : cutter.feed(std::string_view(chunk.data(), static_cast<std::size_t>(n)), &overflowed)) {
            if (++frames == 1) {
                log_outf("[MJPEG] First frame captured ({} bytes)", frame.size());
                watch->update([](SourceWatch& w) { w.first_frame = true; });
            }
            state.frame_tx->send(std::make_shared<const std::string>(std::move(frame)));
        }
        if (overflowed) log_errf("[MJPEG] Buffer overflow ({}MB), resetting", overflowed / (1024 * 1024));
    }
    ::close(fd);
    log_outf("[MJPEG] Total frames captured: {}", frames);
    log_out("[MJPEG] Frame reader exited, marking streaming as stopped");
    watch->update([](SourceWatch& w) { w.output_closed = true; });
    source_ended(std::move(state), source, frames > 0);
}

// Restarts an ffmpeg source that ended unasked while viewers are attached, with a growing delay;
// once the restarts are used up (or nobody watches), streaming stops and the streams are ended.
void source_ended(WebcamState state, std::uint64_t source, bool gave_frames) {
    constexpr std::uint32_t limit = std::size(kRestartDelays);
    std::optional<std::chrono::milliseconds> delay;
    {
        auto inner = state.inner->lock();
        if (!inner->ffmpeg_child || inner->source != source) return;  // stopped or replaced
        inner->ffmpeg_child.reset();
        inner->watch.reset();
        if (gave_frames) inner->restarts = 0;
    }
    for (;;) {
        {
            auto inner = state.inner->lock();
            if (delay) {
                // A stop, or a start of its own, decided meanwhile.
                if (inner->source != source || !inner->running || inner->ffmpeg_child || inner->window_task) return;
                auto device = capture_device(inner->settings);
                auto watch = std::make_shared<SourceWatch>();
                auto child = device ? spawn_ffmpeg(inner->settings, *device, state, ++inner->source, watch)
                                    : fail(ErrorKind::InvalidInput, "Invalid video device identifier");
                if (child) {
                    inner->ffmpeg_child = std::move(*child);
                    inner->watch = std::move(watch);
                    return;  // its own reader takes over from here
                }
                log_errf("[MJPEG] Restart failed: {}", child.error().message);
                source = inner->source;
            }
            if (*state.viewers <= 0 || inner->restarts >= limit) {
                inner->running = false;
                if (*state.viewers > 0) {
                    log_errf("[MJPEG] Capture could not be restarted after {} attempts, ending the streams", inner->restarts);
                    state.frame_tx->end_all();
                }
                inner->restarts = 0;
                return;
            }
            delay = kRestartDelays[inner->restarts++];
            log_errf("[MJPEG] Capture ended unexpectedly, restarting in {} ms ({} of {})", delay->count(), inner->restarts,
                     limit);
        }
        std::this_thread::sleep_for(*delay);
    }
}

void ffmpeg_stderr_logger(int fd, std::shared_ptr<SourceWatch> watch) {
    char buffer[4096];
    FfmpegLog lines;
    auto print = [](const std::vector<std::string>& got) {
        for (const auto& line : got) log_outf("[MJPEG stderr] {}", line);
    };
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        print(lines.feed(std::string_view(buffer, static_cast<std::size_t>(n))));
    }
    print(lines.finish());
    ::close(fd);
    watch->update([&](SourceWatch& w) {
        w.errors_closed = true;
        w.reason = lines.reason();
    });
}

Expected<platform::ChildProcess> spawn_ffmpeg(const WebcamSettings& settings, std::string_view device, const WebcamState& state,
                                              std::uint64_t source, const std::shared_ptr<SourceWatch>& watch) {
    const auto program = ffmpeg_program();
    auto args = ffmpeg_capture_args(settings, device);
    std::string joined;
    for (const auto& arg : args) joined += " " + arg;
    log_outf("[MJPEG] Starting ffmpeg: {}{}", program, joined);
    platform::ChildOptions options;
    options.out = platform::Stdio::Pipe;
    options.err = platform::Stdio::Pipe;
    options.own_process_group = true;
    auto child = platform::ChildProcess::spawn(platform::ProcessSpec{program, std::move(args)}, options);
    if (!child) return fail(child.error().with_prefix("Failed to spawn ffmpeg: "));
    const int out = child->take_stdout();
    if (out < 0) return fail(ErrorKind::Other, "Failed to capture ffmpeg stdout");
    std::thread(mjpeg_frame_reader, out, state, source, watch).detach();
    if (const int err = child->take_stderr(); err >= 0) std::thread(ffmpeg_stderr_logger, err, watch).detach();
    else
        watch->update([](SourceWatch& w) { w.errors_closed = true; });
    log_outf("[MJPEG] Started ffmpeg: device={} res={} fps={}", settings.video_device, settings.resolution, settings.framerate);
    return std::move(*child);
}

// Waits on the task's signal until `until`; true when the loop was aborted.
bool aborted_by(WindowTask& task, std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(task.mutex);
    return task.changed.wait_until(lock, until, [&] { return task.stop; });
}

void window_capture_loop(std::uint32_t window, std::uint32_t fps, WebcamState state, std::shared_ptr<WindowTask> task) {
    const auto pacing = window_pacing(fps);
    log_outf("[WindowCapture] Starting capture loop: window_id={}, fps={}", window, fps);
    std::uint32_t failures = 0;
    std::uint64_t frames = 0;
    auto finish = [&](bool own_end) {
        if (own_end) {
            log_outf("[WindowCapture] Capture loop ended, total frames: {}", frames);
            auto inner = state.inner->lock();
            if (inner->window_task == task) {
                inner->running = false;
                inner->window_task.reset();
            }
        }
        std::lock_guard lock(task->mutex);
        task->finished = true;
    };
    auto grabber = WindowGrabber::open();
    if (!grabber) {
        log_errf("[WindowCapture] The capture job failed: {}", grabber.error().message);
        return finish(true);
    }
    for (;;) {
        const auto started = std::chrono::steady_clock::now();
        auto jpeg = grabber->grab(window, kWindowJpegQuality);
        if (aborted_by(*task, started)) return finish(false);  // a stop during the grab: its result is dropped
        if (jpeg) {
            failures = 0;
            if (++frames == 1) log_outf("[WindowCapture] First frame captured ({} bytes)", jpeg->size());
            state.frame_tx->send(std::make_shared<const std::string>(std::move(*jpeg)));
        } else if (++failures >= pacing.failure_limit) {
            log_outf("[WindowCapture] {} consecutive failures \u2014 window likely closed, stopping", pacing.failure_limit);
            return finish(true);
        } else if (failures > kPauseAfterFailures && aborted_by(*task, std::chrono::steady_clock::now() + kFailurePause)) {
            return finish(false);
        }
        if (aborted_by(*task, started + pacing.interval)) return finish(false);
    }
}

}  // namespace

void stop_capture(WebcamInner& inner) {
    if (auto child = std::exchange(inner.ffmpeg_child, std::nullopt)) {
        (void)child->kill();
        (void)child->wait();
    }
    if (auto task = std::exchange(inner.window_task, nullptr)) task->abort();
    inner.watch.reset();
    inner.running = false;
}

Expected<std::shared_ptr<SourceWatch>> start_source(WebcamInner& inner, const WebcamState& state) {
    const bool wants_window = inner.settings.source_type == SourceType::Window;
    if (inner.running) {
        const bool window_running = inner.window_task != nullptr;
        if (window_running != wants_window) {
            log_outf("[MJPEG] Source type changed (window_running={}, wants_window={}), stopping old stream", window_running,
                     wants_window);
            stop_capture(inner);
        } else if (window_running) {
            if (!inner.window_task->is_finished()) return std::shared_ptr<SourceWatch>();
            inner.window_task.reset();
            inner.running = false;
        } else if (!inner.ffmpeg_child) {
            inner.running = false;
        } else if (inner.ffmpeg_child->try_wait()) {
            log_out("[MJPEG] ffmpeg process had exited, restarting...");
            inner.ffmpeg_child.reset();
            inner.running = false;
        } else {
            return inner.watch;  // a start under way is waited for like a new one
        }
    }
    inner.restarts = 0;
    inner.watch.reset();
    const WebcamSettings settings = inner.settings;
    const auto source = ++inner.source;
    if (wants_window) {
        auto id = parse_window_id(settings.video_device);
        if (!id) return fail(ErrorKind::InvalidInput, "Invalid window ID: " + settings.video_device);
        auto task = std::make_shared<WindowTask>();
        std::thread(window_capture_loop, *id, settings.framerate, state, task).detach();
        inner.window_task = std::move(task);
    } else {
        auto device = capture_device(settings);
        if (!device) return fail(ErrorKind::InvalidInput, "Invalid video device identifier");
        auto watch = std::make_shared<SourceWatch>();
        inner.ffmpeg_child = ZEPH_TRY(spawn_ffmpeg(settings, *device, state, source, watch));
        inner.watch = watch;
        inner.running = true;
        return watch;
    }
    inner.running = true;
    return std::shared_ptr<SourceWatch>();
}

namespace {

std::optional<Expected<void>> outcome_locked(const SourceWatch& w) {
    if (w.first_frame) return Expected<void>();
    if (!w.output_closed || !w.errors_closed) return std::nullopt;
    return fail(ErrorKind::Other, w.reason.empty() ? std::string("ffmpeg exited before its first frame") : w.reason);
}

}  // namespace

std::optional<Expected<void>> start_outcome(SourceWatch& watch) {
    std::lock_guard lock(watch.mutex);
    return outcome_locked(watch);
}

Expected<void> start_streaming(const WebcamState& state) {
    auto watch = ZEPH_TRY([&] {
        auto inner = state.inner->lock();
        return start_source(*inner, state);
    }());
    if (!watch) return {};
    std::unique_lock lock(watch->mutex);
    std::optional<Expected<void>> got;
    watch->changed.wait_for(lock, kStartWait, [&] { return (got = outcome_locked(*watch)).has_value(); });
    return got ? std::move(*got) : Expected<void>();
}

boost::asio::awaitable<Expected<void>> start_streaming_async(WebcamState state) {
    std::shared_ptr<SourceWatch> watch;
    {
        auto inner = co_await state.inner->async_lock();
        ZEPH_CO_TRY(watch, start_source(*inner, state));
    }
    if (!watch) co_return Expected<void>();
    // The watch is signalled from plain threads; a short poll keeps this off them.
    boost::asio::steady_timer tick(co_await boost::asio::this_coro::executor);
    const auto deadline = std::chrono::steady_clock::now() + kStartWait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto got = start_outcome(*watch)) co_return std::move(*got);
        tick.expires_after(std::chrono::milliseconds(20));
        co_await tick.async_wait(boost::asio::use_awaitable);
    }
    co_return Expected<void>();
}

}  // namespace zeph::webcam
