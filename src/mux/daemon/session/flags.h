// The small shared pieces of a session record: a value behind its own lock, a flag that is
// only ever set, and the session's input with the lock that keeps writes whole.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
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

// The pseudo-console's input. Everything typed into a session goes through it, so that writes
// never interleave: one write at a time holds the input.
class SessionInput {
public:
    explicit SessionInput(std::unique_ptr<ferrule::pty::ByteWriter> writer) : writer_(std::move(writer)) {}

    // Writes all of `bytes` and flushes, the flush attempted after a failed write too.
    Expected<void> type(std::string_view bytes);

    // Typing that did not go in whole without waiting. While it lives it holds the input (when
    // it could take it), so that nothing is typed between its two parts.
    class Rest {
    public:
        Rest(Rest&& other) noexcept;
        Rest& operator=(Rest&&) = delete;
        Rest(const Rest&) = delete;
        ~Rest();  // lets go of the input

        // Types the rest, waiting while the terminal takes nothing, and flushes.
        Expected<void> finish();

    private:
        friend class SessionInput;
        Rest(SessionInput& input, std::string bytes, bool held) : input_(&input), bytes_(std::move(bytes)), held_(held) {}
        SessionInput* input_;
        std::string bytes_;
        bool held_;
    };

    // Types what the terminal takes of `bytes` now, without waiting, and flushes when that was
    // all; a failed write counts as done, as in type(). Otherwise gives the rest, to finish where
    // waiting is fine: everything when another write holds the input. The input must outlive
    // the rest.
    std::optional<Rest> type_now(std::string_view bytes);

private:
    void hold();
    void let_go();
    Expected<void> write_and_flush(std::string_view bytes);

    std::mutex mutex_;
    std::condition_variable free_;
    bool held_ = false;
    std::unique_ptr<ferrule::pty::ByteWriter> writer_;
};

}  // namespace zeph::mux
