// The companion server's shared state: the access token, the capture settings and their file,
// the build fields, the two broadcast channels, and the small interface through which the
// server reaches the desktop (events and notifications). Every clone of WebcamState shares the
// same objects.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "framework/json.h"
#include "platform/platform.h"
#include "support/expected.h"

namespace zeph::webcam {

namespace fs = std::filesystem;
using framework::Json;

// What the server needs of the desktop. Tests pass a recording one.
class CompanionApp {
public:
    virtual ~CompanionApp() = default;
    // A named event to every listener of the front end; never fails.
    virtual void emit(const std::string& event, Json payload) = 0;
    // A desktop notification; a failure is ignored.
    virtual void notify(const std::string& title, const std::string& body) = 0;
};

// A lock handed out in the order it was asked for, to plain threads (lock) and to coroutines
// (async_lock, which never blocks a runtime thread while it waits).
class FairLock {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(FairLock* lock) : lock_(lock) {}
        Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release();
                lock_ = std::exchange(other.lock_, nullptr);
            }
            return *this;
        }
        ~Guard() { release(); }
        void release() {
            if (lock_) std::exchange(lock_, nullptr)->unlock();
        }

    private:
        FairLock* lock_ = nullptr;
    };

    Guard lock();
    boost::asio::awaitable<Guard> async_lock();
    // How many wait for it now.
    std::size_t queued();

private:
    void unlock();
    // Takes the lock now, or queues `hand_over`, which is called once the lock is its caller's.
    bool acquire_or_queue(std::function<void()> hand_over);

    std::mutex mutex_;
    bool held_ = false;
    std::deque<std::function<void()>> waiters_;
};

// A value behind a FairLock.
template <class T>
class Guarded {
public:
    class Locked {
    public:
        Locked(FairLock::Guard guard, T& value) : guard_(std::move(guard)), value_(&value) {}
        T* operator->() { return value_; }
        T& operator*() { return *value_; }

    private:
        FairLock::Guard guard_;
        T* value_;
    };

    explicit Guarded(T value) : value_(std::move(value)) {}
    Locked lock() { return Locked(lock_.lock(), value_); }
    boost::asio::awaitable<Locked> async_lock() { co_return Locked(co_await lock_.async_lock(), value_); }
    std::size_t queued() { return lock_.queued(); }

private:
    FairLock lock_;
    T value_;
};

// A broadcast channel of fixed capacity: a subscriber sees only what is sent after it
// subscribed, an item sent while nobody listens is dropped, and a subscriber that falls more
// than the capacity behind loses the oldest items and is told how many. Subscribers wait on a
// thread (recv_for) or in a coroutine (async_recv); a producer may wait, briefly, for
// subscribers that keep up (make_room).
template <class T>
class Broadcast {
    // Rung when an item is sent; holds one ring, so that none is lost between a look and a wait.
    using Doorbell = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
    struct Slot {
        std::uint64_t seen = 0;  // sequence number of the next item to take
        bool stalled = false;    // a paced send gave up waiting for it
        std::shared_ptr<Doorbell> bell;
        std::uint64_t epoch = 0;  // the channel's when it subscribed: end_all moves that on
        bool ended = false;       // ended on its own
    };
    struct Shared {
        std::mutex mutex;
        std::condition_variable sent;
        std::deque<T> items;
        std::uint64_t first = 0;  // sequence number of items.front()
        std::uint64_t next = 0;   // sequence number of the next item sent
        std::list<Slot> slots;
        std::size_t capacity;
        std::uint64_t epoch = 0;  // end_all moves it on; subscriptions of an older one are ended
    };

public:
    struct Received {
        std::optional<T> item;   // nothing: no new item yet
        std::uint64_t lost = 0;  // items that went by unseen before this one
        bool ended = false;      // this subscription was ended: nothing more comes
    };

    class Receiver {
    public:
        explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
            std::lock_guard lock(shared_->mutex);
            slot_ = shared_->slots.insert(shared_->slots.end(), Slot{shared_->next});
            slot_->epoch = shared_->epoch;
        }
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;
        ~Receiver() {
            std::lock_guard lock(shared_->mutex);
            shared_->slots.erase(slot_);
        }
        Received try_recv() {
            std::lock_guard lock(shared_->mutex);
            Received out;
            if (ended_locked()) {
                out.ended = true;
                return out;
            }
            auto& seen = slot_->seen;
            if (seen < shared_->first) {
                out.lost = shared_->first - seen;
                seen = shared_->first;
            }
            if (seen < shared_->next) out.item = shared_->items[seen++ - shared_->first];
            if (shared_->next - seen < shared_->capacity) slot_->stalled = false;
            return out;
        }
        // try_recv, after waiting up to `limit` for an item to come.
        template <class Duration>
        Received recv_for(Duration limit) {
            {
                std::unique_lock lock(shared_->mutex);
                shared_->sent.wait_for(lock, limit, [&] { return slot_->seen < shared_->next || ended_locked(); });
            }
            return try_recv();
        }
        // The next item (with what was lost before it), or the end of this subscription, however
        // long it takes; no thread waits. Cancelled, it throws.
        boost::asio::awaitable<Received> async_recv() {
            std::shared_ptr<Doorbell> bell;
            {
                std::lock_guard lock(shared_->mutex);
                if (!slot_->bell) slot_->bell = std::make_shared<Doorbell>(co_await boost::asio::this_coro::executor, 1);
                bell = slot_->bell;
            }
            for (;;) {
                auto got = try_recv();
                if (got.item || got.ended) co_return got;
                co_await bell->async_receive(boost::asio::use_awaitable);
            }
        }
        // Ends this subscription: its waits return at once, with `ended`.
        void end() {
            std::lock_guard lock(shared_->mutex);
            slot_->ended = true;
            shared_->sent.notify_all();
            if (slot_->bell) slot_->bell->try_send(boost::system::error_code{});
        }

    private:
        bool ended_locked() const { return slot_->ended || slot_->epoch != shared_->epoch; }

        std::shared_ptr<Shared> shared_;
        typename std::list<Slot>::iterator slot_;
    };

    explicit Broadcast(std::size_t capacity) : shared_(std::make_shared<Shared>()) { shared_->capacity = capacity; }

    // How many subscribers will see it (0: dropped).
    std::size_t send(T item) {
        std::lock_guard lock(shared_->mutex);
        return send_locked(std::move(item));
    }

    // Waits while a subscriber that keeps up is a whole capacity behind (it is being scheduled,
    // or writing to a client that reads), so that the next send loses it nothing. One that takes
    // longer than `grace` is stalled: it loses the oldest items, and no wait is for it again
    // until it has caught up. (The item itself is sent after, with send: no item passes through
    // a coroutine's frame.)
    boost::asio::awaitable<void> make_room(std::chrono::milliseconds grace) {
        const auto start = std::chrono::steady_clock::now();
        std::optional<boost::asio::steady_timer> pause;
        for (;;) {
            {
                std::lock_guard lock(shared_->mutex);
                const bool late = std::chrono::steady_clock::now() - start >= grace;
                bool waiting = false;
                for (auto& slot : shared_->slots) {
                    if (slot.stalled || slot.ended || slot.epoch != shared_->epoch ||
                        shared_->next - slot.seen < shared_->capacity)
                        continue;
                    if (late) slot.stalled = true;
                    else
                        waiting = true;
                }
                if (!waiting) co_return;
            }
            if (!pause) pause.emplace(co_await boost::asio::this_coro::executor);
            pause->expires_after(std::chrono::milliseconds(2));
            co_await pause->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        }
    }

    std::unique_ptr<Receiver> subscribe() { return std::make_unique<Receiver>(shared_); }
    // Ends every subscription there is now; later ones are not affected.
    void end_all() {
        std::lock_guard lock(shared_->mutex);
        ++shared_->epoch;
        shared_->sent.notify_all();
        for (auto& slot : shared_->slots)
            if (slot.bell) slot.bell->try_send(boost::system::error_code{});
    }

private:
    std::size_t send_locked(T item) {
        if (shared_->slots.empty()) return 0;
        shared_->items.push_back(std::move(item));
        ++shared_->next;
        if (shared_->items.size() > shared_->capacity) {
            shared_->items.pop_front();
            ++shared_->first;
        }
        shared_->sent.notify_all();
        for (auto& slot : shared_->slots)
            if (slot.bell) slot.bell->try_send(boost::system::error_code{});
        return shared_->slots.size();
    }

    std::shared_ptr<Shared> shared_;
};

enum class SourceType { Camera, Screen, Window };
std::string_view to_string(SourceType type);
// "camera", "screen" or "window" exactly; nothing for anything else.
std::optional<SourceType> source_type_from(std::string_view text);

struct WebcamSettings {
    std::string video_device = "0";
    std::string video_device_name;
    std::string audio_device = "0";
    std::string resolution = "1280x720";
    std::uint32_t framerate = 30;
    SourceType source_type = SourceType::Camera;
};

inline constexpr std::uint16_t kFirstPort = 3002;

// A window capture loop's stop signal and end, shared by the loop and the state that holds it.
struct WindowTask {
    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
    bool finished = false;
    void abort() {
        std::lock_guard lock(mutex);
        stop = true;
        changed.notify_all();
    }
    bool is_finished() {
        std::lock_guard lock(mutex);
        return finished;
    }
};

// What a start waits for: the source's first frame, or its end and the reason ffmpeg gave.
struct SourceWatch {
    std::mutex mutex;
    std::condition_variable changed;
    bool first_frame = false;
    bool output_closed = false;
    bool errors_closed = false;
    std::string reason;  // the last diagnostic line, once the error output has closed
    void update(const std::function<void(SourceWatch&)>& change) {
        std::lock_guard lock(mutex);
        change(*this);
        changed.notify_all();
    }
};

// Stream responses that a client named, so that the client can end its own.
class NamedViewers {
public:
    using Receiver = Broadcast<std::shared_ptr<const std::string>>::Receiver;
    static constexpr std::size_t kEndedNamesKept = 64;
    void add(const std::string& name, const std::shared_ptr<Receiver>& receiver) {
        std::lock_guard lock(mutex_);
        // Its client ended it before the stream got here.
        if (std::find(ended_names_.begin(), ended_names_.end(), name) != ended_names_.end()) return receiver->end();
        std::erase_if(viewers_, [](const auto& entry) { return entry.second.expired(); });
        viewers_.emplace_back(name, receiver);
    }
    // Ends every stream of that name, and any that comes later under it; how many there were.
    std::size_t end(const std::string& name) {
        std::size_t ended = 0;
        std::lock_guard lock(mutex_);
        ended_names_.push_back(name);
        if (ended_names_.size() > kEndedNamesKept) ended_names_.pop_front();
        std::erase_if(viewers_, [&](const auto& entry) {
            if (entry.first != name) return entry.second.expired();
            if (auto receiver = entry.second.lock()) {
                receiver->end();
                ++ended;
            }
            return true;
        });
        return ended;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::weak_ptr<Receiver>>> viewers_;
    std::deque<std::string> ended_names_;
};

struct WebcamInner {
    WebcamSettings settings;
    // The capture source: an ffmpeg child or a window loop, and `running` while one is meant to
    // be live. `source` numbers each start, so that a source that ends clears only its own.
    std::optional<platform::ChildProcess> ffmpeg_child;
    std::shared_ptr<WindowTask> window_task;
    std::uint64_t source = 0;
    bool running = false;
    std::shared_ptr<SourceWatch> watch;  // the current ffmpeg source's
    std::uint32_t restarts = 0;          // restarts since the source last gave a frame
    std::uint16_t port = kFirstPort;     // the bound port once the server listens
    // The mobile build pipeline's fields.
    bool build_active = false;
    std::optional<std::string> build_result;
    std::optional<std::string> build_label;
    std::function<void()> build_cancel;  // empty: no build to cancel
    // The DNS-SD registrar holding the server's record, while one runs.
    std::optional<platform::ChildProcess> dns_sd_child;
    // Which build the fields describe: a report touches them only while they are its own.
    std::uint64_t build_number = 0;
};

inline constexpr std::size_t kFrameCapacity = 64;
inline constexpr std::size_t kBuildLineCapacity = 256;

using Frame = std::shared_ptr<const std::string>;

struct WebcamState {
    std::shared_ptr<CompanionApp> app;  // null in tools that run without a desktop
    std::shared_ptr<Guarded<WebcamInner>> inner;
    std::shared_ptr<const std::string> token;  // 64 lower-case hexadecimal characters
    std::shared_ptr<Broadcast<Frame>> frame_tx;
    std::shared_ptr<Broadcast<std::string>> build_tx;
    std::shared_ptr<std::atomic<int>> viewers;  // open /stream responses
    std::shared_ptr<NamedViewers> named_viewers;
};

// Draws the token, makes the channels and loads the settings. Fails only when there is no
// home folder ("Could not find home directory") or no random source.
Expected<WebcamState> create_webcam_state(std::shared_ptr<CompanionApp> app);

// ~/.pellu-webcam, where the settings and the runtime files live.
Expected<fs::path> webcam_dir();
Expected<fs::path> webcam_settings_path();

// The stored settings; the defaults when the file is missing, unreadable or not exactly a
// settings object (no field of an invalid file is used, and the file is left alone).
WebcamSettings load_webcam_settings();
// The settings as the file stores them (pure), and parsing them back (nothing when invalid).
std::string settings_file_text(const WebcamSettings& settings);
std::optional<WebcamSettings> parse_settings(std::string_view text);
// Writes settings.json whole: "Failed to save settings: <reason>" on failure.
Expected<void> save_webcam_settings(const WebcamSettings& settings);

// The settings as a JSON object, keys in byte order.
Json webcam_settings_to_value(const WebcamSettings& settings);
bool is_valid_resolution(std::string_view resolution, bool screen_or_window);

// The home folder as text (invalid UTF-8 replaced); "" when there is none.
std::string home_dir_string();

// A "debug-log" system entry with the message.
void emit_debug_log(CompanionApp& app, std::string_view message);

}  // namespace zeph::webcam
