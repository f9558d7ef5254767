#include "companion/state/state.h"

#include <array>
#include <set>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "debug_log/debug_log.h"
#include "platform/platform.h"
#include "support/log.h"
#include "support/utf8.h"

namespace zeph::webcam {

FairLock::Guard FairLock::lock() {
    std::mutex ready_mutex;
    std::condition_variable ready;
    bool mine = false;
    if (acquire_or_queue([&] {
            std::lock_guard lock(ready_mutex);
            mine = true;
            ready.notify_one();
        }))
        return Guard(this);
    std::unique_lock lock(ready_mutex);
    ready.wait(lock, [&] { return mine; });
    return Guard(this);
}

boost::asio::awaitable<FairLock::Guard> FairLock::async_lock() {
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
        [this](auto handler) {
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            auto resume = [shared] {
                auto executor = boost::asio::get_associated_executor(*shared);
                boost::asio::post(executor, std::move(*shared));
            };
            if (acquire_or_queue(resume)) resume();
        },
        boost::asio::use_awaitable);
    co_return Guard(this);
}

bool FairLock::acquire_or_queue(std::function<void()> hand_over) {
    std::lock_guard lock(mutex_);
    if (!held_) {
        held_ = true;
        return true;
    }
    waiters_.push_back(std::move(hand_over));
    return false;
}

std::size_t FairLock::queued() {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

void FairLock::unlock() {
    std::function<void()> next;
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            held_ = false;
            return;
        }
        // The lock passes straight to the first waiter: nobody can overtake it.
        next = std::move(waiters_.front());
        waiters_.pop_front();
    }
    next();
}

std::string_view to_string(SourceType type) {
    switch (type) {
        case SourceType::Camera: return "camera";
        case SourceType::Screen: return "screen";
        case SourceType::Window: return "window";
    }
    return "camera";
}

std::optional<SourceType> source_type_from(std::string_view text) {
    for (auto type : {SourceType::Camera, SourceType::Screen, SourceType::Window})
        if (to_string(type) == text) return type;
    return std::nullopt;
}

namespace {

constexpr std::string_view kNoHome = "Could not find home directory";
// Six short fields; anything much larger is not ours.
constexpr std::size_t kSettingsFileLimit = 1024 * 1024;

}  // namespace

Expected<fs::path> webcam_dir() {
    auto home = platform::home_dir();
    if (!home) return fail(ErrorKind::NotFound, std::string(kNoHome));
    return *home / ".pellu-webcam";
}

Expected<fs::path> webcam_settings_path() {
    auto dir = webcam_dir();
    if (!dir) return fail(dir.error());
    return *dir / "settings.json";
}

Expected<WebcamState> create_webcam_state(std::shared_ptr<CompanionApp> app) {
    auto token = platform::random_hex(32);
    if (!token) return fail(token.error());
    if (auto path = webcam_settings_path(); !path) return fail(path.error());
    WebcamInner inner;
    inner.settings = load_webcam_settings();
    WebcamState state;
    state.app = std::move(app);
    state.inner = std::make_shared<Guarded<WebcamInner>>(std::move(inner));
    state.token = std::make_shared<const std::string>(std::move(*token));
    state.frame_tx = std::make_shared<Broadcast<Frame>>(kFrameCapacity);
    state.build_tx = std::make_shared<Broadcast<std::string>>(kBuildLineCapacity);
    state.viewers = std::make_shared<std::atomic<int>>(0);
    state.named_viewers = std::make_shared<NamedViewers>();
    return state;
}

std::optional<WebcamSettings> parse_settings(std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    // nlohmann keeps the last of two equal keys; the file is invalid then, so count them.
    bool duplicate = false;
    int depth = 0;
    std::set<std::string> seen;
    static const std::set<std::string> known = {"video_device", "video_device_name", "audio_device",
                                                "resolution",   "framerate",         "source_type"};
    auto watch = [&](int d, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) ++depth;
        if (event == Json::parse_event_t::object_end || event == Json::parse_event_t::array_end) --depth;
        if (event == Json::parse_event_t::key && d == 1 && depth == 1) {
            auto key = parsed.get<std::string>();
            if (known.count(key) && !seen.insert(key).second) duplicate = true;
        }
        return true;
    };
    Json value = Json::parse(text.begin(), text.end(), watch, false);
    if (value.is_discarded() || !value.is_object() || duplicate) return std::nullopt;
    WebcamSettings out;
    auto take_text = [&](const char* key, std::string& field) {
        auto it = value.find(key);
        if (it == value.end()) return true;
        if (!it->is_string()) return false;
        field = it->get<std::string>();
        return true;
    };
    if (!take_text("video_device", out.video_device) || !take_text("video_device_name", out.video_device_name) ||
        !take_text("audio_device", out.audio_device) || !take_text("resolution", out.resolution))
        return std::nullopt;
    if (auto it = value.find("framerate"); it != value.end()) {
        if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFFull) return std::nullopt;
        out.framerate = static_cast<std::uint32_t>(it->get<std::uint64_t>());
    }
    if (auto it = value.find("source_type"); it != value.end()) {
        auto type = it->is_string() ? source_type_from(it->get<std::string>()) : std::nullopt;
        if (!type) return std::nullopt;
        out.source_type = *type;
    }
    return out;
}

WebcamSettings load_webcam_settings() {
    auto path = webcam_settings_path();
    if (!path) return {};
    // Missing or unreadable: the defaults. A pipe or a device in its place is never waited on.
    auto text = platform::read_regular_file(*path, {.max_bytes = kSettingsFileLimit});
    if (!text) {
        if (text.error().is(ErrorKind::InvalidData)) log_errf("[Webcam] Ignoring {}", text.error().message);
        return {};
    }
    return parse_settings(*text).value_or(WebcamSettings{});
}

std::string settings_file_text(const WebcamSettings& s) {
    auto q = [](const std::string& v) { return Json(v).dump(); };
    return "{\n  \"video_device\": " + q(s.video_device) + ",\n  \"video_device_name\": " + q(s.video_device_name) +
           ",\n  \"audio_device\": " + q(s.audio_device) + ",\n  \"resolution\": " + q(s.resolution) +
           ",\n  \"framerate\": " + std::to_string(s.framerate) + ",\n  \"source_type\": \"" +
           std::string(to_string(s.source_type)) + "\"\n}";
}

Expected<void> save_webcam_settings(const WebcamSettings& settings) {
    auto path = webcam_settings_path();
    if (!path) return fail(path.error().with_prefix("Failed to save settings: "));
    platform::AtomicWriteOptions options;
    options.private_parents = true;
    options.keep_existing_mode = true;
    if (auto written = platform::write_file_atomic(*path, settings_file_text(settings), options); !written)
        return fail(written.error().with_prefix("Failed to save settings: "));
    return {};
}

Json webcam_settings_to_value(const WebcamSettings& s) {
    return Json{{"audio_device", s.audio_device}, {"framerate", s.framerate},
                {"resolution", s.resolution},     {"source_type", std::string(to_string(s.source_type))},
                {"video_device", s.video_device}, {"video_device_name", s.video_device_name}};
}

bool is_valid_resolution(std::string_view resolution, bool screen_or_window) {
    static constexpr std::array<std::string_view, 3> camera = {"640x480", "1280x720", "1920x1080"};
    static constexpr std::array<std::string_view, 4> screen = {"native", "1280x720", "1920x1080", "2560x1440"};
    if (screen_or_window) return std::find(screen.begin(), screen.end(), resolution) != screen.end();
    return std::find(camera.begin(), camera.end(), resolution) != camera.end();
}

std::string home_dir_string() {
    auto home = platform::home_dir();
    return home ? utf8_lossy(home->string()) : std::string();
}

void emit_debug_log(CompanionApp& app, std::string_view message) {
    app.emit(debug_log::kDebugLogEvent, debug_log::system_entry(debug_log::now_unix_seconds(), message));
}

}  // namespace zeph::webcam
