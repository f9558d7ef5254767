// A terminal's input, in the order it was given. What the terminal takes at once is written on
// the caller's thread; the rest waits in a queue that the terminal's own writer thread (running
// drain()) writes out, so no caller ever waits for the terminal and nothing given later
// overtakes what came before.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ferrule_pty/pty.h"
#include "support/expected.h"

namespace ferrule::pty {

class InputQueue {
public:
    explicit InputQueue(std::unique_ptr<ByteWriter> writer) : writer_(std::move(writer)) {}

    // Queues `bytes` behind everything given before; never waits. Fails with what was queued
    // kept when the queue would then hold more than `limit` bytes ("terminal input buffer
    // full"), and, dropping `bytes`, once closed (a broken pipe) or after a failed write (its
    // error).
    zeph::Expected<void> push(std::string_view bytes, std::size_t limit = std::numeric_limits<std::size_t>::max());

    // Takes as much of `bytes`, from its start, as the terminal takes at once and the queue then
    // holds within `limit`, and gives how much that was; what is left is the caller's to give
    // again. Fails as push() does once closed or after a failed write.
    zeph::Expected<std::size_t> push_some(std::string_view bytes, std::size_t limit);

    // Bytes queued or in the write under way; 0 once closed.
    std::size_t pending() const;

    // The writer thread's body: writes what queues up, until close() or a failed write.
    void drain();
    // Ends drain() once its write under way returns (the terminal's release wakes it) and drops
    // what still waits.
    void close();

private:
    mutable std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::string> queue_;
    std::size_t pending_ = 0;
    bool writing_ = false;  // drain() is in a write
    bool closed_ = false;
    std::optional<zeph::Error> failure_;

    // Writes what the terminal takes now when nothing waits before it; gives the bytes written.
    // Under `mutex_`.
    zeph::Expected<std::size_t> write_now(std::string_view bytes);
    std::unique_ptr<ByteWriter> writer_;
};

}  // namespace ferrule::pty
