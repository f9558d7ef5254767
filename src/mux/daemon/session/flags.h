// The small shared pieces of a session record: a value behind its own lock, a flag that is
// only ever set, and the session's input with its queue and writer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ferrule_pty/pty.h"
#include "support/expected.h"

namespace zeph::mux {

template <class T>
struct Locked {
    mutable std::mutex mutex;
    T value{};

    Locked() = default;
    explicit Locked(T initial) : value(std::move(initial)) {}

    T get() const {
        std::lock_guard lock(mutex);
        return value;
    }
    void set(T next) {
        std::lock_guard lock(mutex);
        value = std::move(next);
    }
};

// Set once, never cleared. Threads that sleep between rounds wait on it, so that setting it
// ends their wait at once.
class Flag {
public:
    bool is_set() const { return set_.load(); }
    void set();
    // Sleeps for `period` or until the flag is set; gives whether it is set.
    bool wait_for(std::chrono::milliseconds period);

private:
    std::atomic<bool> set_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
};

// What a session's input may hold before relays stop reading their clients' input: a stalled
// program then slows its clients' sockets down instead of the daemon's memory growing.
inline constexpr std::size_t SESSION_INPUT_LIMIT = 1'048'576;

// The pseudo-console's input, in the order it was given. What the terminal takes at once is
// typed on the caller's thread; the rest waits in a queue that the session's own writer thread
// drains, so no caller ever waits for the terminal and nothing typed later overtakes it.
class SessionInput {
public:
    explicit SessionInput(std::unique_ptr<ferrule::pty::ByteWriter> writer, std::size_t limit = SESSION_INPUT_LIMIT)
        : writer_(std::move(writer)), limit_(limit) {}

    // Types `bytes` after everything given before. Never waits; after close() or a failed write
    // it drops them.
    void type(std::string_view bytes);

    // Less than the limit is waiting: a relay reads its client's next input only then.
    bool has_room() const;
    // Nothing is waiting and no write is under way.
    bool idle() const;

    // The writer thread's body: types what queues up until close() or a failed write.
    void drain();
    // Ends the writer thread once its write under way returns, and drops what still waits.
    void close();

private:
    mutable std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::string> queue_;
    std::size_t pending_ = 0;   // bytes queued or in the write under way
    bool writing_ = false;      // the writer thread is in a write
    bool closed_ = false;
    std::unique_ptr<ferrule::pty::ByteWriter> writer_;
    const std::size_t limit_;
};

}  // namespace zeph::mux
