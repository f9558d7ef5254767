// The channel between a session's output reader and one attached client's relay (tasks of their
// own, on any threads): a queue of output chunks, bounded in bytes.
//
// The sender lives in the session's client list. It never blocks: when a chunk would take the
// queue past CLIENT_QUEUE_LIMIT, everything queued is replaced by one resynchronising chunk
// (ESC c and the recent output), so a client that stops reading costs a bounded amount of memory
// and, once it reads again, starts from a clean screen. Dropping the sender closes the channel:
// the receiver takes what is queued, then learns the end.
//
// The receiver belongs to the relay. Dropping it marks the channel gone and frees its queue;
// the sender sees that through is_closed() and the client list drops it. The receiver must be
// dropped before the execution context of its executor is destroyed.
//
// A relay that keeps up can take the wake-up of its task out of the way: with a direct writer
// installed, a chunk sent while nothing is queued and the receiver is not writing goes straight
// onto the client's connection from the sender's thread, as far as the connection takes it
// without waiting. Whatever did not fit waits for the receiver, in order.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace zeph::mux {

// A slow client that still reads loses nothing to an ordinary flood; only one that stops
// reading comes this far behind.
inline constexpr std::size_t CLIENT_QUEUE_LIMIT = 16 * 1024 * 1024;

namespace detail {
struct ChannelCore;
}

// Puts `chunk` on the client's connection now, without waiting. Gives the encoded bytes that did
// not fit (empty when all went), or nothing when it wrote nothing: the chunk is then queued.
// Runs on the sender's thread.
using DirectWriter = std::function<std::optional<std::string>(std::string_view chunk)>;

class ClientSender {
public:
    enum class Sent {
        Queued,    // the chunk was queued, or written directly
        Resynced,  // the queue overflowed and now holds only the resynchronising chunk
        Gone,      // the receiving end is gone; nothing was queued
    };

    ClientSender(ClientSender&&) noexcept = default;
    ClientSender& operator=(ClientSender&&) noexcept;
    ClientSender(const ClientSender&) = delete;
    ClientSender& operator=(const ClientSender&) = delete;
    ~ClientSender();

    // Queues a copy of `chunk`. When that would pass the limit, `resync` is called for the text
    // that replaces the whole queue (the chunk is expected to be part of it).
    Sent send(std::string_view chunk, const std::function<std::string()>& resync);

    // The receiving end is gone.
    bool is_closed() const;

private:
    friend struct ClientChannel;
    explicit ClientSender(std::shared_ptr<detail::ChannelCore> core) : core_(std::move(core)) {}
    void close();

    std::shared_ptr<detail::ChannelCore> core_;
};

class ClientReceiver {
public:
    ClientReceiver(ClientReceiver&&) noexcept = default;
    ClientReceiver& operator=(ClientReceiver&&) noexcept;
    ClientReceiver(const ClientReceiver&) = delete;
    ClientReceiver& operator=(const ClientReceiver&) = delete;
    ~ClientReceiver();

    // The next chunk, oldest first, waiting for one when the queue is empty. Nothing once the
    // sender is gone and the queue drained, or when the wait was cancelled.
    boost::asio::awaitable<std::optional<std::string>> receive();

    // The next chunk if one is queued now.
    std::optional<std::string> try_receive();

    // Moves queued chunks onto `out`, oldest first, in one hold of the queue: as many as fit in
    // `max_bytes` (the first one always). Gives the bytes moved.
    std::size_t take_queued(std::vector<std::string>& out, std::size_t max_bytes);

    // The sender is gone and nothing is left to take.
    bool finished() const;

    // From now on output may bypass the queue through `writer` (see above). Taking anything
    // from the channel makes the receiver the writer until written() finds nothing left.
    void write_directly(DirectWriter writer);

    // Waits until there is something to take, queued chunks or what a direct write left over.
    // False once the sender is gone and everything was taken, or when the wait was cancelled.
    boost::asio::awaitable<bool> wait();

    // The encoded bytes a direct write left over; they go out before any queued chunk.
    std::string take_unsent();

    // The receiver's write is done: when nothing is left to take, direct writes go on.
    void written();

    std::size_t queued_bytes() const;

private:
    friend struct ClientChannel;
    explicit ClientReceiver(std::shared_ptr<detail::ChannelCore> core) : core_(std::move(core)) {}
    void release();

    std::shared_ptr<detail::ChannelCore> core_;
};

// Bytes of output the channels let go of since the last call (queues dropped, overflowed or
// written out): what the allocator may now hold without use.
std::size_t take_released_output_bytes();

struct ClientChannel {
    ClientSender sender;
    ClientReceiver receiver;

    // The receiver is woken on `executor`.
    static ClientChannel make(const boost::asio::any_io_executor& executor);
};

}  // namespace zeph::mux
