// The road from a daemon-backed terminal's table entry to its worker task: an unbounded queue
// of DaemonCommand (the terminal bounds the input it queues by queued_input()). Sending never blocks, from any thread. The receiver takes commands in the
// order sent; commands sent while no worker reads stay queued for the next one.
//
// Dropping (or closing) the sender closes the channel: the receiver still takes what is
// queued, and closed() says so at once. Dropping the receiver makes later sends fail. The
// receiver must be dropped before the execution context of its executor is destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace zeph::pty {

struct DaemonCommand {
    enum class Kind { Input, Resize, Close };
    Kind kind = Kind::Close;
    std::string bytes;       // Input
    std::uint16_t rows = 0;  // Resize
    std::uint16_t cols = 0;

    static DaemonCommand input(std::string bytes);
    static DaemonCommand resize(std::uint16_t rows, std::uint16_t cols);
    static DaemonCommand close();
};

namespace detail {
struct CommandCore;
}

class CommandSender {
public:
    CommandSender(CommandSender&&) noexcept = default;
    CommandSender& operator=(CommandSender&&) noexcept;
    CommandSender(const CommandSender&) = delete;
    CommandSender& operator=(const CommandSender&) = delete;
    ~CommandSender();

    // False, and nothing queued, when the receiver is gone or this sender was closed.
    bool send(DaemonCommand command);
    // The bytes of the Input commands still queued.
    std::size_t queued_input() const;
    void close();

private:
    friend struct CommandChannel;
    explicit CommandSender(std::shared_ptr<detail::CommandCore> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::CommandCore> core_;
};

class CommandReceiver {
public:
    CommandReceiver(CommandReceiver&&) noexcept = default;
    CommandReceiver& operator=(CommandReceiver&&) noexcept;
    CommandReceiver(const CommandReceiver&) = delete;
    CommandReceiver& operator=(const CommandReceiver&) = delete;
    ~CommandReceiver();

    // The next command, waiting for one. Nothing once the sender is gone and the queue is
    // empty, or when the wait was cancelled.
    boost::asio::awaitable<std::optional<DaemonCommand>> receive();
    // The sender is gone (commands may still be queued).
    bool closed() const;

private:
    friend struct CommandChannel;
    explicit CommandReceiver(std::shared_ptr<detail::CommandCore> core) : core_(std::move(core)) {}
    void release();
    std::shared_ptr<detail::CommandCore> core_;
};

struct CommandChannel {
    CommandSender sender;
    CommandReceiver receiver;

    // The receiver is woken on `executor`.
    static CommandChannel make(const boost::asio::any_io_executor& executor);
};

}  // namespace zeph::pty
