#include "ferrule_pty/input_queue.h"

#include <cerrno>

namespace ferrule::pty {

zeph::Expected<void> InputQueue::push(std::string_view bytes, std::size_t limit) {
    std::lock_guard lock(mutex_);
    if (failure_) return zeph::fail(*failure_);
    if (closed_) return zeph::fail(zeph::Error::from_os(EPIPE));
    if (bytes.empty()) return {};
    if (pending_ + bytes.size() > limit) return zeph::fail(zeph::ErrorKind::Other, "terminal input buffer full");
    auto written = write_now(bytes);
    if (!written) return zeph::fail(std::move(written).error());
    bytes.remove_prefix(*written);
    if (bytes.empty()) return writer_->flush();
    queue_.emplace_back(bytes);
    pending_ += bytes.size();
    queued_.notify_one();
    return {};
}

zeph::Expected<std::size_t> InputQueue::push_some(std::string_view bytes, std::size_t limit) {
    std::lock_guard lock(mutex_);
    if (failure_) return zeph::fail(*failure_);
    if (closed_) return zeph::fail(zeph::Error::from_os(EPIPE));
    if (bytes.empty()) return std::size_t{0};
    auto written = write_now(bytes);
    if (!written) return zeph::fail(std::move(written).error());
    bytes.remove_prefix(*written);
    if (bytes.empty()) {
        if (auto flushed = writer_->flush(); !flushed) return zeph::fail(std::move(flushed).error());
        return *written;
    }
    bytes = bytes.substr(0, pending_ < limit ? limit - pending_ : 0);
    if (!bytes.empty()) {
        queue_.emplace_back(bytes);
        pending_ += bytes.size();
        queued_.notify_one();
    }
    return *written + bytes.size();
}

zeph::Expected<std::size_t> InputQueue::write_now(std::string_view bytes) {
    if (!queue_.empty() || writing_) return std::size_t{0};
    // The terminal nearly always takes it all: written here, with no thread hop.
    auto taken = writer_->try_write(bytes);
    if (!taken) failure_ = taken.error();
    return taken;
}

std::size_t InputQueue::pending() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

void InputQueue::drain() {
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [&] { return closed_ || !queue_.empty(); });
        if (closed_) break;
        std::string bytes = std::move(queue_.front());
        queue_.pop_front();
        writing_ = true;
        lock.unlock();
        auto written = writer_->write_all(bytes);
        if (written) written = writer_->flush();
        lock.lock();
        writing_ = false;
        pending_ -= bytes.size();
        if (!written) {
            if (!closed_) failure_ = written.error();
            break;
        }
    }
    queue_.clear();
    pending_ = 0;
}

void InputQueue::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    if (!writing_) {
        queue_.clear();
        pending_ = 0;
    }
    queued_.notify_all();
}

}  // namespace ferrule::pty
