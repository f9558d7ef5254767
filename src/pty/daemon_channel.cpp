#include "pty/daemon_channel.h"

#include <deque>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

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

struct CommandCore {
    // A wake-up only; one pending signal stands for any number of sends.
    using Signal = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

    mutable std::mutex mutex;
    std::deque<DaemonCommand> queue;
    std::size_t queued_input = 0;  // the bytes of the Input commands in `queue`
    bool sender_gone = false;
    // Null once the receiver is gone; only touched under `mutex`, so no sender signals a
    // channel whose executor may have ended.
    std::unique_ptr<Signal> signal;

    void wake() {
        if (signal) signal->try_send(boost::system::error_code{});
    }
};

}  // namespace detail

CommandChannel CommandChannel::make(const boost::asio::any_io_executor& executor) {
    auto core = std::make_shared<detail::CommandCore>();
    core->signal = std::make_unique<detail::CommandCore::Signal>(executor, 1);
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
    std::lock_guard lock(core_->mutex);
    if (!core_->signal) return false;
    if (command.kind == DaemonCommand::Kind::Input) core_->queued_input += command.bytes.size();
    core_->queue.push_back(std::move(command));
    core_->wake();
    return true;
}

std::size_t CommandSender::queued_input() const {
    if (!core_) return 0;
    std::lock_guard lock(core_->mutex);
    return core_->queued_input;
}

void CommandSender::close() {
    if (!core_) return;
    {
        std::lock_guard lock(core_->mutex);
        core_->sender_gone = true;
        core_->wake();
    }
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
    std::unique_ptr<detail::CommandCore::Signal> signal;
    std::deque<DaemonCommand> dropped;
    {
        std::lock_guard lock(core_->mutex);
        signal = std::move(core_->signal);
        dropped.swap(core_->queue);
        core_->queued_input = 0;
    }
    core_.reset();
}

bool CommandReceiver::closed() const {
    std::lock_guard lock(core_->mutex);
    return core_->sender_gone;
}

boost::asio::awaitable<std::optional<DaemonCommand>> CommandReceiver::receive() {
    for (;;) {
        {
            std::lock_guard lock(core_->mutex);
            if (!core_->queue.empty()) {
                DaemonCommand next = std::move(core_->queue.front());
                core_->queue.pop_front();
                if (next.kind == DaemonCommand::Kind::Input) core_->queued_input -= next.bytes.size();
                co_return next;
            }
            if (core_->sender_gone) co_return std::nullopt;
        }
        // A send between the look above and this wait has left its signal behind.
        auto [ec] = co_await core_->signal->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (ec) co_return std::nullopt;
    }
}

}  // namespace zeph::pty
