// Named events in both directions. The back end emits from any thread; everything goes
// through one ordered queue drained on the main loop, so the events of one source (a
// terminal's output chunks) never overtake each other. Listeners sit on both sides: back-end
// handlers (called on the main thread) and page listeners registered through the bridge.
//
// A page listens only once its scripts have run, which on a slow machine is seconds after the
// back end has begun to talk (the start-up lines, a folder handed over at start). So an event
// whose name no page has listened to yet waits for the first page listener of that name, and
// reaches it before anything later. Once some page has listened to a name, an event of that
// name that no page listens to at that moment is dropped, as before: what a closed terminal or
// a page gone says does not reach the next page. Waiting events are bounded (kHeldPerName of a
// name, kHeldBytes in all; the oldest go first).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/json.h"

namespace zeph::framework {

class EventSink {
public:
    virtual ~EventSink() = default;
    // Queues `payload` for every listener of `event`. Never blocks on the page and never
    // fails: an event nobody can receive is dropped, or waits for its first page listener
    // (see the top of this file).
    virtual void emit(const std::string& event, Json payload) = 0;
};

using EventId = std::uint32_t;

// An event's payload, and its JSON text for the pages: written once, on the emitting thread,
// and shared by every listener of the event (a terminal's output can be a megabyte a tick).
struct EventPayload {
    Json value;
    std::string text;
};
using SharedPayload = std::shared_ptr<const EventPayload>;

// One event for one page listener: the page calls callback `handler` with
// {event, id, payload}.
struct PageDelivery {
    std::uint32_t handler = 0;
    std::string event;
    EventId id = 0;
    SharedPayload payload;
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

    // Page listeners (the bridge's listen and unlisten). Main thread. The first page listener
    // of a name gets what waited for it.
    EventId listen_page(const std::string& window, std::string event, std::uint32_t handler);
    void unlisten_page(const std::string& window, const std::string& event, EventId id);
    // The page of `window` was replaced or closed: its listeners are gone.
    void forget_window(const std::string& window);

    // Runs on the main thread: hands out everything queued so far, in order.
    void drain();
    // Drops every queued or waiting event whose name `which` picks, before any listener hears it.
    void discard(const std::function<bool(const std::string& event)>& which);
    // The application is going away: later emits are dropped, and once the wakes in progress on
    // other threads are done nothing touches the main loop again.
    void close();

    static constexpr std::size_t kHeldPerName = 500;
    static constexpr std::size_t kHeldBytes = 4 << 20;

private:
    struct Queued {
        std::string event;
        SharedPayload payload;
        std::optional<std::string> window;  // emit_to
        std::uint64_t seq = 0;              // the order of emission
        bool page_only = false;             // waited for a page: the back end heard it already
    };
    struct Held {
        Queued item;
        std::size_t bytes;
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
    // Main thread: what waited for `event` goes into the queue for `window`'s new listener.
    void release_held(const std::string& window, const std::string& event);
    // Under queue_mutex_.
    void hold(Queued item);
    std::deque<Held>::iterator drop_held(std::deque<Held>::iterator at);

    Wake wake_;
    Deliver deliver_;
    std::mutex queue_mutex_;
    std::deque<Queued> queue_;
    std::uint64_t next_seq_ = 0;
    std::deque<Held> held_;  // in emission order
    std::map<std::string, std::size_t> held_count_;
    std::size_t held_bytes_ = 0;
    bool closed_ = false;
    int waking_ = 0;  // wakes in progress, which close() waits for
    std::condition_variable woken_;
    std::mutex listeners_mutex_;
    std::vector<BackListener> back_;
    std::vector<PageListener> page_;
    std::set<std::string> heard_;  // the names some page has listened to, ever
    EventId next_id_ = 1;
};

}  // namespace zeph::framework
