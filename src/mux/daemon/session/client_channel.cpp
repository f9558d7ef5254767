#include "mux/daemon/session/client_channel.h"

#include <atomic>
#include <utility>

#include "support/wake_queue.h"

namespace zeph::mux {

namespace {
std::atomic<std::size_t> released_output_bytes{0};
void released(std::size_t bytes) { released_output_bytes.fetch_add(bytes, std::memory_order_relaxed); }
}  // namespace

std::size_t take_released_output_bytes() { return released_output_bytes.exchange(0, std::memory_order_relaxed); }

namespace detail {

struct ClientQueueState {
    std::size_t bytes = 0;  // of the queued chunks
    DirectWriter direct;
    // Encoded output a direct write left over: the rest of a frame, due before any queued chunk.
    std::string unsent;
    // The receiver has taken output and may be writing it: no direct write until it is done.
    bool receiver_writing = false;
};

struct ChannelCore : WakeQueue<std::string, ClientQueueState> {
    using WakeQueue::WakeQueue;
};

}  // namespace detail

namespace {
using Held = detail::ChannelCore::Held;
using Look = detail::ChannelCore::Look;

bool nothing_to_take(const Held& held) { return held.items.empty() && held.state.unsent.empty(); }
}  // namespace

ClientChannel ClientChannel::make(const boost::asio::any_io_executor& executor) {
    auto core = std::make_shared<detail::ChannelCore>(executor);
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
    core_->close_sender();
    core_.reset();
}

ClientSender::Sent ClientSender::send(std::string_view chunk, const std::function<std::string()>& resync) {
    return core_->locked([&](Held& held) {
        auto& state = held.state;
        if (held.receiver_gone()) return Sent::Gone;
        if (state.direct && !state.receiver_writing && nothing_to_take(held)) {
            if (auto rest = state.direct(chunk)) {
                if (!rest->empty()) {
                    state.unsent = std::move(*rest);
                    state.receiver_writing = true;
                    held.wake();
                }
                return Sent::Queued;
            }
        }
        Sent result = Sent::Queued;
        if (state.bytes + chunk.size() > CLIENT_QUEUE_LIMIT) {
            released(state.bytes);
            held.items.clear();
            held.items.push_back(resync());
            state.bytes = held.items.back().size();
            result = Sent::Resynced;
        } else {
            held.items.emplace_back(chunk);
            state.bytes += chunk.size();
        }
        held.wake();
        return result;
    });
}

bool ClientSender::is_closed() const {
    return core_->locked([](const Held& held) { return held.receiver_gone(); });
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
    DirectWriter direct;
    core_->release_receiver([&direct](Held& held) {
        auto& state = held.state;
        released(state.bytes + state.unsent.size());
        state.bytes = 0;
        direct.swap(state.direct);  // the sender never touches the connection after this
        state.unsent.clear();
    });
    core_.reset();
}

namespace {
// The oldest queued chunk, taken by the receiver, which is writing from then on.
std::optional<std::string> take_front(Held& held) {
    if (held.items.empty()) return std::nullopt;
    std::string chunk = std::move(held.items.front());
    held.items.pop_front();
    held.state.bytes -= chunk.size();
    held.state.receiver_writing = true;
    return chunk;
}
}  // namespace

std::optional<std::string> ClientReceiver::try_receive() { return core_->locked(take_front); }

std::size_t ClientReceiver::take_queued(std::vector<std::string>& out, std::size_t max_bytes) {
    return core_->locked([&](Held& held) {
        std::size_t taken = 0;
        while (!held.items.empty() && (taken == 0 || taken + held.items.front().size() <= max_bytes)) {
            taken += held.items.front().size();
            out.push_back(std::move(held.items.front()));
            held.items.pop_front();
        }
        held.state.bytes -= taken;
        released(taken);  // freed once written
        if (taken > 0) held.state.receiver_writing = true;
        return taken;
    });
}

bool ClientReceiver::finished() const {
    return core_->locked([](const Held& held) { return held.sender_gone() && nothing_to_take(held); });
}

void ClientReceiver::write_directly(DirectWriter writer) {
    core_->locked([&](Held& held) { held.state.direct = std::move(writer); });
}

std::string ClientReceiver::take_unsent() {
    return core_->locked([](Held& held) {
        if (!held.state.unsent.empty()) held.state.receiver_writing = true;
        return std::exchange(held.state.unsent, {});
    });
}

void ClientReceiver::written() {
    core_->locked([](Held& held) {
        if (nothing_to_take(held)) held.state.receiver_writing = false;
    });
}

boost::asio::awaitable<bool> ClientReceiver::wait() {
    auto look = [](const Held& held) {
        if (!nothing_to_take(held)) return Look::Ready;
        return held.sender_gone() ? Look::Ended : Look::Wait;
    };
    co_return co_await core_->wait_until(look);
}

std::size_t ClientReceiver::queued_bytes() const {
    return core_->locked([](const Held& held) { return held.state.bytes; });
}

boost::asio::awaitable<std::optional<std::string>> ClientReceiver::receive() {
    std::optional<std::string> chunk;
    auto take = [&chunk](Held& held) {
        if ((chunk = take_front(held))) return Look::Ready;
        return held.sender_gone() && nothing_to_take(held) ? Look::Ended : Look::Wait;
    };
    co_await core_->wait_until(take);
    co_return chunk;
}

}  // namespace zeph::mux
