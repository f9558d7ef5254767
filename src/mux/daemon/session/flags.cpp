#include "mux/daemon/session/flags.h"


namespace zeph::mux {

void Flag::set() {
    {
        std::lock_guard lock(mutex_);
        set_.store(true);
    }
    changed_.notify_all();
}

bool Flag::wait_for(std::chrono::milliseconds period) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, period, [&] { return set_.load(); });
    return set_.load();
}

void SessionInput::type(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    if (closed_ || bytes.empty()) return;
    if (queue_.empty() && !writing_) {
        // The terminal nearly always takes it all: typed here, with no thread hop.
        auto taken = writer_->try_write(bytes);
        if (!taken) {
            closed_ = true;
            return;
        }
        bytes.remove_prefix(*taken);
        if (bytes.empty()) {
            (void)writer_->flush();
            return;
        }
    }
    queue_.emplace_back(bytes);
    pending_ += bytes.size();
    queued_.notify_one();
}

bool SessionInput::has_room() const {
    std::lock_guard lock(mutex_);
    return closed_ || pending_ < limit_;
}

bool SessionInput::idle() const {
    std::lock_guard lock(mutex_);
    return pending_ == 0;
}

void SessionInput::drain() {
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [&] { return closed_ || !queue_.empty(); });
        if (closed_) return;
        std::string bytes = std::move(queue_.front());
        queue_.pop_front();
        writing_ = true;
        lock.unlock();
        auto written = writer_->write_all(bytes);
        (void)writer_->flush();
        lock.lock();
        writing_ = false;
        pending_ -= bytes.size();
        if (!written) closed_ = true;
        if (closed_) {
            queue_.clear();
            pending_ = 0;
            return;
        }
    }
}

void SessionInput::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    if (!writing_) {
        queue_.clear();
        pending_ = 0;
    }
    queued_.notify_all();
}

}  // namespace zeph::mux
