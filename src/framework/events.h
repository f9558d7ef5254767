// Named events in both directions. The back end emits from any thread; everything goes
// through one ordered queue drained on the main loop, so the events of one source (a
// terminal's output chunks) never overtake each other. Listeners sit on both sides: back-end
// handlers (called on the main thread) and page listeners registered through the bridge.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/json.h"

namespace zeph::framework {

class EventSink {
public:
    virtual ~EventSink() = default;
    // Queues `payload` for every listener of `event`. Never blocks on the page and never
    // fails: an event nobody can receive is dropped.
    virtual void emit(const std::string& event, Json payload) = 0;
};

using EventId = std::uint32_t;

// One event for one page listener: the page calls callback `handler` with
// {event, id, payload}.
struct PageDelivery {
    std::uint32_t handler = 0;
    std::string event;
    EventId id = 0;
    Json payload;
};

class EventBus final : public EventSink {
public:
    // `wake` asks the main loop to call drain() soon; called from the emitting thread.
    // `deliver` hands one window's share of a drain to its page, in order.
    using Wake = std::function<void()>;
    using Deliver = std::function<void(const std::string& window, std::vector<PageDelivery>)>;
    EventBus(Wake wake, Deliver deliver);

    void emit(const std::string& event, Json payload) override;
    // Only the page listeners of one window (and every back-end listener) get it.
    void emit_to(const std::string& window, const std::string& event, Json payload);

    // Back-end listeners, called on the main thread with the payload.
    EventId listen(std::string event, std::function<void(const Json&)> handler);
    void unlisten(EventId id);

    // Page listeners (the bridge's listen and unlisten). Main thread.
    EventId listen_page(const std::string& window, std::string event, std::uint32_t handler);
    void unlisten_page(const std::string& window, const std::string& event, EventId id);
    // The page of `window` was replaced or closed: its listeners are gone.
    void forget_window(const std::string& window);

    // Runs on the main thread: hands out everything queued so far, in order.
    void drain();
    // Drops every queued event whose name `which` picks, before any listener hears it.
    void discard(const std::function<bool(const std::string& event)>& which);
    // The application is going away: later emits are dropped, and once the wakes in progress on
    // other threads are done nothing touches the main loop again.
    void close();

private:
    struct Queued {
        std::string event;
        Json payload;
        std::optional<std::string> window;  // emit_to
    };
    struct BackListener {
        EventId id;
        std::string event;
        std::function<void(const Json&)> handler;
    };
    struct PageListener {
        EventId id;
        std::string window;
        std::string event;
        std::uint32_t handler;
    };

    void push(Queued item);

    Wake wake_;
    Deliver deliver_;
    std::mutex queue_mutex_;
    std::deque<Queued> queue_;
    bool closed_ = false;
    int waking_ = 0;  // wakes in progress, which close() waits for
    std::condition_variable woken_;
    std::mutex listeners_mutex_;
    std::vector<BackListener> back_;
    std::vector<PageListener> page_;
    EventId next_id_ = 1;
};

}  // namespace zeph::framework
