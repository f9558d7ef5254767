#include "mux/daemon/session/client_channel.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zeph::mux {

namespace {
std::atomic<std::size_t> released_output_bytes{0};
void released(std::size_t bytes) { released_output_bytes.fetch_add(bytes, std::memory_order_relaxed); }
}  // namespace

std::size_t take_released_output_bytes() { return released_output_bytes.exchange(0, std::memory_order_relaxed); }

namespace detail {

struct ChannelCore {
    // A wake-up only: it carries no data, and one pending signal is as good as many.
    using Signal = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

    mutable std::mutex mutex;
    std::deque<std::string> queue;
    std::size_t bytes = 0;
    bool sender_gone = false;
    DirectWriter direct;
    // Encoded output a direct write left over: the rest of a frame, due before any queued chunk.
    std::string unsent;
    // The receiver has taken output and may be writing it: no direct write until it is done.
    bool receiver_writing = false;
    // Null once the receiver is gone; only touched under `mutex`, so a sender never signals a
    // channel whose executor may already have ended.
    std::unique_ptr<Signal> signal;

    void wake() {
        if (signal) signal->try_send(boost::system::error_code{});
    }

    bool nothing_to_take() const { return queue.empty() && unsent.empty(); }
};

}  // namespace detail

ClientChannel ClientChannel::make(const boost::asio::any_io_executor& executor) {
    auto core = std::make_shared<detail::ChannelCore>();
    core->signal = std::make_unique<detail::ChannelCore::Signal>(executor, 1);
    return ClientChannel{ClientSender(core), ClientReceiver(core)};
}

ClientSender& ClientSender::operator=(ClientSender&& other) noexcept {
    if (this != &other) {
        close();
        core_ = std::move(other.core_);
    }
    return *this;
}

ClientSender::~ClientSender() { close(); }

void ClientSender::close() {
    if (!core_) return;
    {
        std::lock_guard lock(core_->mutex);
        core_->sender_gone = true;
        core_->wake();
    }
    core_.reset();
}

ClientSender::Sent ClientSender::send(std::string_view chunk, const std::function<std::string()>& resync) {
    std::lock_guard lock(core_->mutex);
    if (!core_->signal) return Sent::Gone;
    if (core_->direct && !core_->receiver_writing && core_->nothing_to_take()) {
        if (auto rest = core_->direct(chunk)) {
            if (!rest->empty()) {
                core_->unsent = std::move(*rest);
                core_->receiver_writing = true;
                core_->wake();
            }
            return Sent::Queued;
        }
    }
    Sent result = Sent::Queued;
    if (core_->bytes + chunk.size() > CLIENT_QUEUE_LIMIT) {
        released(core_->bytes);
        core_->queue.clear();
        core_->queue.push_back(resync());
        core_->bytes = core_->queue.back().size();
        result = Sent::Resynced;
    } else {
        core_->queue.emplace_back(chunk);
        core_->bytes += chunk.size();
    }
    core_->wake();
    return result;
}

bool ClientSender::is_closed() const {
    std::lock_guard lock(core_->mutex);
    return !core_->signal;
}

ClientReceiver& ClientReceiver::operator=(ClientReceiver&& other) noexcept {
    if (this != &other) {
        release();
        core_ = std::move(other.core_);
    }
    return *this;
}

ClientReceiver::~ClientReceiver() { release(); }

void ClientReceiver::release() {
    if (!core_) return;
    std::unique_ptr<detail::ChannelCore::Signal> signal;
    std::deque<std::string> queued;
    DirectWriter direct;
    {
        std::lock_guard lock(core_->mutex);
        signal = std::move(core_->signal);
        queued.swap(core_->queue);
        released(core_->bytes + core_->unsent.size());
        core_->bytes = 0;
        direct.swap(core_->direct);  // the sender never touches the connection after this
        core_->unsent.clear();
    }
    core_.reset();
}

std::optional<std::string> ClientReceiver::try_receive() {
    std::lock_guard lock(core_->mutex);
    if (core_->queue.empty()) return std::nullopt;
    std::string chunk = std::move(core_->queue.front());
    core_->queue.pop_front();
    core_->bytes -= chunk.size();
    core_->receiver_writing = true;
    return chunk;
}

std::size_t ClientReceiver::take_queued(std::vector<std::string>& out, std::size_t max_bytes) {
    std::lock_guard lock(core_->mutex);
    std::size_t taken = 0;
    while (!core_->queue.empty() && (taken == 0 || taken + core_->queue.front().size() <= max_bytes)) {
        taken += core_->queue.front().size();
        out.push_back(std::move(core_->queue.front()));
        core_->queue.pop_front();
    }
    core_->bytes -= taken;
    released(taken);  // freed once written
    if (taken > 0) core_->receiver_writing = true;
    return taken;
}

bool ClientReceiver::finished() const {
    std::lock_guard lock(core_->mutex);
    return core_->sender_gone && core_->nothing_to_take();
}

void ClientReceiver::write_directly(DirectWriter writer) {
    std::lock_guard lock(core_->mutex);
    core_->direct = std::move(writer);
}

std::string ClientReceiver::take_unsent() {
    std::lock_guard lock(core_->mutex);
    if (!core_->unsent.empty()) core_->receiver_writing = true;
    return std::exchange(core_->unsent, {});
}

void ClientReceiver::written() {
    std::lock_guard lock(core_->mutex);
    if (core_->nothing_to_take()) core_->receiver_writing = false;
}

boost::asio::awaitable<bool> ClientReceiver::wait() {
    for (;;) {
        {
            std::lock_guard lock(core_->mutex);
            if (!core_->nothing_to_take()) co_return true;
            if (core_->sender_gone) co_return false;
        }
        auto [ec] = co_await core_->signal->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (ec) co_return false;
    }
}

std::size_t ClientReceiver::queued_bytes() const {
    std::lock_guard lock(core_->mutex);
    return core_->bytes;
}

boost::asio::awaitable<std::optional<std::string>> ClientReceiver::receive() {
    for (;;) {
        if (auto chunk = try_receive()) co_return chunk;
        if (finished()) co_return std::nullopt;
        // A chunk queued between the test above and this wait has left its signal behind.
        auto [ec] = co_await core_->signal->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (ec) co_return std::nullopt;
    }
}

}  // namespace zeph::mux
