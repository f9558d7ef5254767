#include "pty/flow.h"

#include <algorithm>
#include <limits>

namespace zeph::pty {

std::size_t page_length(std::string_view utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) ++n;  // one unit per character start
        if (c >= 0xF0) ++n;           // a surrogate pair beyond the basic plane
    }
    return n;
}

void OutputFlow::sent(std::size_t chars) {
    std::lock_guard lock(mutex_);
    unacked_ += chars;
    if (unacked_ > FLOW_HIGH_WATERMARK) paused_ = true;
}

void OutputFlow::acknowledged(std::size_t chars) {
    std::unique_lock lock(mutex_);
    unacked_ -= std::min(chars, unacked_);
    if (paused_ && unacked_ < FLOW_LOW_WATERMARK) {
        paused_ = false;
        opened(lock);
    }
}

bool OutputFlow::paused() const {
    std::lock_guard lock(mutex_);
    return paused_ && !closed_;
}

std::size_t OutputFlow::room() const {
    std::lock_guard lock(mutex_);
    if (closed_) return std::numeric_limits<std::size_t>::max();
    return unacked_ > FLOW_HIGH_WATERMARK ? 0 : FLOW_HIGH_WATERMARK + 1 - unacked_;
}

void OutputFlow::wait_open() {
    std::unique_lock lock(mutex_);
    open_.wait(lock, [&] { return !paused_ || closed_; });
}

void OutputFlow::close() {
    std::unique_lock lock(mutex_);
    if (closed_) return;
    closed_ = true;
    opened(lock);
}

void OutputFlow::on_open(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    on_open_ = std::move(callback);
}

void OutputFlow::opened(std::unique_lock<std::mutex>& lock) {
    open_.notify_all();
    auto callback = on_open_;
    lock.unlock();
    if (callback) callback();
}

}  // namespace zeph::pty
