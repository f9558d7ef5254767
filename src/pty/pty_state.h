// The desktop program's terminal table: every terminal tab's terminal by the tab's id, and
// the commands that act on any of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/events.h"
#include "support/expected.h"

namespace zeph::pty {

using EventSinkPtr = std::shared_ptr<framework::EventSink>;

// What a terminal's input may hold while its program takes nothing; a write that would pass it
// fails "terminal input buffer full" and what is queued stays.
inline constexpr std::size_t TERMINAL_INPUT_LIMIT = 16 * 1024 * 1024;

// One terminal of the table: in-process (a pseudo-terminal of our own) or, later,
// daemon-backed (a session of the multiplexer daemon).
class PtySession {
public:
    virtual ~PtySession() = default;
    // Queues the input in order and never waits for the terminal; called outside the table lock.
    virtual Expected<void> write(std::string_view data) = 0;
    // Called under the table lock: must not wait for the terminal.
    virtual Expected<void> resize(std::uint16_t rows, std::uint16_t cols) = 0;
    // The terminal leaves the table: an in-process one closes (its shell is hung up), a
    // daemon-backed one detaches. A write blocked at that moment returns with an error.
    virtual void close() = 0;
    // The page's widget has taken in `chars` more characters of the output (flow control).
    virtual void acknowledge(std::size_t chars) = 0;
};

// The road of one terminal's events to the page. Once cut, nothing more of that terminal
// reaches the event queue: output still in flight when its page went away is dropped.
class TerminalEvents final : public framework::EventSink {
public:
    explicit TerminalEvents(EventSinkPtr sink) : sink_(std::move(sink)) {}
    void emit(const std::string& event, framework::Json payload) override;
    void cut();

private:
    std::mutex mutex_;  // held across the emit, so an emit never straddles a cut
    bool cut_ = false;
    EventSinkPtr sink_;
};

// The table, behind one lock. A holder that fails inside it breaks the lock for good: every
// later operation then fails with "poisoned lock: another task failed inside".
class PtyState {
public:
    PtyState() = default;
    PtyState(const PtyState&) = delete;
    PtyState& operator=(const PtyState&) = delete;
    ~PtyState();

    // Stores `session` under `id` with the road of its events; a terminal already there is
    // closed, and its events cut, while the lock is held. With `page` (what page() gave when
    // the creation began): when that page has gone since, the terminal is closed and dropped
    // instead, so that it cannot take the id of the new page's tab.
    Expected<void> insert(const std::string& id, std::shared_ptr<PtySession> session,
                          std::shared_ptr<TerminalEvents> events = nullptr, std::optional<std::uint64_t> page = std::nullopt);
    // The page the table serves now: changes with every close_all.
    Expected<std::uint64_t> page();
    // The terminal under `id`, or null.
    Expected<std::shared_ptr<PtySession>> find(const std::string& id);
    // Takes the terminal under `id` out of the table (null when there was none).
    Expected<std::shared_ptr<PtySession>> remove(const std::string& id);
    // Takes every terminal out, cuts its events and closes it; gives their ids.
    Expected<std::vector<std::string>> close_all();
    // Runs `f` on the terminal under `id` (null when none) with the lock held.
    template <class F>
    auto with_session(const std::string& id, F&& f) -> decltype(f(std::shared_ptr<PtySession>{}));

private:
    // Marks the lock broken when an exception leaves the guarded stretch.
    struct PoisonOnThrow {
        explicit PoisonOnThrow(bool& flag) : flag_(flag), entry_(std::uncaught_exceptions()) {}
        ~PoisonOnThrow() {
            if (std::uncaught_exceptions() > entry_) flag_ = true;
        }
        bool& flag_;
        int entry_;
    };
    static Unexpected<Error> poisoned();

    std::mutex mutex_;
    bool poisoned_ = false;
    std::uint64_t page_ = 0;
    struct Entry {
        std::shared_ptr<PtySession> session;
        std::shared_ptr<TerminalEvents> events;
    };
    std::map<std::string, Entry> table_;
};

template <class F>
auto PtyState::with_session(const std::string& id, F&& f) -> decltype(f(std::shared_ptr<PtySession>{})) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return poisoned();
    PoisonOnThrow guard(poisoned_);
    auto it = table_.find(id);
    return f(it == table_.end() ? nullptr : it->second.session);
}

// The front end's commands on any terminal of the table.
// "Session not found" for an unknown id. The terminal is looked up under the table lock and
// written to outside it, so one terminal that takes no input holds up no other.
Expected<void> write_pty(PtyState& state, const std::string& id, std::string_view data);
// "Session not found" for an unknown id.
Expected<void> resize_pty(PtyState& state, const std::string& id, std::uint16_t rows, std::uint16_t cols);
// Succeeds also for an unknown id: an acknowledgement may cross the tab's closing.
Expected<void> ack_pty(PtyState& state, const std::string& id, std::uint32_t chars);
// Succeeds also for an unknown id.
Expected<void> close_pty(PtyState& state, const std::string& id);

// A new page is loading in place of the one that opened the terminals: its tab ids start
// again, so every terminal of the table is closed (in-process ones end, daemon-backed ones
// detach) and its events still queued are dropped, before the new page can hear any.
Expected<void> close_page_terminals(PtyState& state, framework::EventBus& bus);

// A terminal log line: "[pty] <message>" on standard output and a "debug-log" event in the
// system form ({"type": "system", "timestamp": Unix seconds, "message": "[PTY] <message>"}).
void pty_log(framework::EventSink& sink, std::string_view message);

// The names of a terminal's events.
inline std::string pty_data_event(std::string_view id) { return "pty-data-" + std::string(id); }
inline std::string pty_exit_event(std::string_view id) { return "pty-exit-" + std::string(id); }

}  // namespace zeph::pty
