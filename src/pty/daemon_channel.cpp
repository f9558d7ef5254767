#include "pty/daemon_channel.h"

#include <utility>

#include "support/wake_queue.h"

namespace zeph::pty {

DaemonCommand DaemonCommand::input(std::string bytes) {
    DaemonCommand c;
    c.kind = Kind::Input;
    c.bytes = std::move(bytes);
    return c;
}

DaemonCommand DaemonCommand::resize(std::uint16_t rows, std::uint16_t cols) {
    DaemonCommand c;
    c.kind = Kind::Resize;
    c.rows = rows;
    c.cols = cols;
    return c;
}

DaemonCommand DaemonCommand::close() { return DaemonCommand(); }

namespace detail {

struct CommandState {
    std::size_t queued_input = 0;  // the bytes of the Input commands queued
};

struct CommandCore : WakeQueue<DaemonCommand, CommandState> {
    using WakeQueue::WakeQueue;
};

}  // namespace detail

CommandChannel CommandChannel::make(const boost::asio::any_io_executor& executor) {
    auto core = std::make_shared<detail::CommandCore>(executor);
    return CommandChannel{CommandSender(core), CommandReceiver(core)};
}

CommandSender& CommandSender::operator=(CommandSender&& other) noexcept {
    if (this != &other) {
        close();
        core_ = std::move(other.core_);
    }
    return *this;
}

CommandSender::~CommandSender() { close(); }

bool CommandSender::send(DaemonCommand command) {
    if (!core_) return false;
    return core_->locked([&](auto& held) {
        if (held.receiver_gone()) return false;
        if (command.kind == DaemonCommand::Kind::Input) held.state.queued_input += command.bytes.size();
        held.items.push_back(std::move(command));
        held.wake();
        return true;
    });
}

std::size_t CommandSender::queued_input() const {
    if (!core_) return 0;
    return core_->locked([](const auto& held) { return held.state.queued_input; });
}

void CommandSender::close() {
    if (!core_) return;
    core_->close_sender();
    core_.reset();
}

CommandReceiver& CommandReceiver::operator=(CommandReceiver&& other) noexcept {
    if (this != &other) {
        release();
        core_ = std::move(other.core_);
    }
    return *this;
}

CommandReceiver::~CommandReceiver() { release(); }

void CommandReceiver::release() {
    if (!core_) return;
    core_->release_receiver([](auto& held) { held.state.queued_input = 0; });
    core_.reset();
}

bool CommandReceiver::closed() const {
    return core_->locked([](const auto& held) { return held.sender_gone(); });
}

boost::asio::awaitable<std::optional<DaemonCommand>> CommandReceiver::receive() {
    using Look = detail::CommandCore::Look;
    std::optional<DaemonCommand> next;
    auto take = [&next](auto& held) {
        if (!held.items.empty()) {
            next = std::move(held.items.front());
            held.items.pop_front();
            if (next->kind == DaemonCommand::Kind::Input) held.state.queued_input -= next->bytes.size();
            return Look::Ready;
        }
        return held.sender_gone() ? Look::Ended : Look::Wait;
    };
    co_await core_->wait_until(take);
    co_return next;
}

}  // namespace zeph::pty
