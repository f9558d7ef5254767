#include "mux/daemon/session/flags.h"

#include <utility>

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

void SessionInput::hold() {
    std::unique_lock lock(mutex_);
    free_.wait(lock, [&] { return !held_; });
    held_ = true;
}

void SessionInput::let_go() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    free_.notify_one();
}

Expected<void> SessionInput::write_and_flush(std::string_view bytes) {
    auto written = writer_->write_all(bytes);
    auto flushed = writer_->flush();
    if (!written) return written;
    return flushed;
}

Expected<void> SessionInput::type(std::string_view bytes) {
    hold();
    auto typed = write_and_flush(bytes);
    let_go();
    return typed;
}

std::optional<SessionInput::Rest> SessionInput::type_now(std::string_view bytes) {
    {
        std::lock_guard lock(mutex_);
        if (held_) return Rest(*this, std::string(bytes), false);
        held_ = true;
    }
    auto taken = writer_->try_write(bytes);
    if (taken && *taken < bytes.size()) return Rest(*this, std::string(bytes.substr(*taken)), true);
    (void)writer_->flush();
    let_go();
    return std::nullopt;
}

SessionInput::Rest::Rest(Rest&& other) noexcept
    : input_(other.input_), bytes_(std::move(other.bytes_)), held_(std::exchange(other.held_, false)) {}

SessionInput::Rest::~Rest() {
    if (held_) input_->let_go();
}

Expected<void> SessionInput::Rest::finish() {
    if (!held_) input_->hold();
    held_ = true;
    auto typed = input_->write_and_flush(bytes_);
    held_ = false;
    input_->let_go();
    return typed;
}

}  // namespace zeph::mux
