// The small shared pieces of a session record: a value behind its own lock, and a flag that is
// only ever set.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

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

}  // namespace zeph::mux
