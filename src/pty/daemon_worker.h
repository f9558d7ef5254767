// Daemon-backed terminals: the tab's end in the terminal table (a sender of DaemonCommand) and
// the task that serves its session connection. Output is gathered into at most one
// "pty-data-<id>" event per 16 ms; input, sizes and closing become frames to the daemon; a
// broken connection is re-attached up to five times, with a notice in the terminal before each
// attempt and when it gives up.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "mux/transport/connection.h"
#include "pty/daemon_channel.h"
#include "pty/flow.h"
#include "pty/pty_state.h"

namespace zeph::pty {

inline constexpr std::uint32_t MAX_REATTACH_ATTEMPTS = 5;

// The yellow line written into the terminal before re-attach attempt `n`.
std::string reconnect_notice(std::uint32_t n);
// The red line written when the attempts are used up.
inline constexpr std::string_view GIVE_UP_NOTICE = "\r\n\x1b[31m[connection lost, could not reconnect]\x1b[0m\r\n";
// Written after a re-attach was accepted, before the session's replay: clears the screen and
// its scrollback, so the replayed history does not stand twice in the view.
inline constexpr std::string_view REATTACH_CLEAR = "\x1b[H\x1b[2J\x1b[3J";

// The wait before re-attach attempt `n` (1-based): 0.5, 1, 2, 4, 8 s.
std::chrono::milliseconds reattach_delay(std::uint32_t n);

// The terminal as the table holds it. Closing detaches: the daemon's session lives on.
class DaemonPtySession final : public PtySession {
public:
    DaemonPtySession(CommandSender sender, std::shared_ptr<OutputFlow> flow)
        : sender_(std::move(sender)), flow_(std::move(flow)) {}
    // "daemon worker channel closed" once the worker is gone.
    Expected<void> write(std::string_view data) override;
    // Succeeds also when the worker is gone.
    Expected<void> resize(std::uint16_t rows, std::uint16_t cols) override;
    // Sends Close (the worker detaches) and lets go of the channel.
    void close() override;
    void acknowledge(std::size_t chars) override { flow_->acknowledged(chars); }

private:
    std::mutex mutex_;
    CommandSender sender_;
    std::shared_ptr<OutputFlow> flow_;
};

struct TermSize {
    std::uint16_t rows = 0;
    std::uint16_t cols = 0;
};

// Serves one connection that is attached to a session, until the session ends (Exited: the
// pending output, then "pty-exit-<id>"), the tab detaches or is gone, or the connection
// breaks. Gives whether it ended cleanly (all but a break). Every resize is kept in `size`.
// While `flow` is paused no frame is read: the daemon's bound for a slow client takes over.
// `resume` is the timer whose cancellation says the pause may have ended.
boost::asio::awaitable<bool> daemon_worker(const EventSinkPtr& sink, const std::string& id, mux::Connection& connection,
                                           CommandReceiver& commands, TermSize& size, OutputFlow& flow,
                                           boost::asio::steady_timer& resume);

// The terminal's whole task: runs the worker on `connection` and re-attaches to session
// `name` after a break. Must run on a strand of its own (the two directions share the socket).
boost::asio::awaitable<void> daemon_reattach_loop(EventSinkPtr sink, std::string id, std::string name, mux::Connection connection,
                                                  CommandReceiver commands, std::uint16_t rows, std::uint16_t cols,
                                                  std::shared_ptr<OutputFlow> flow);

}  // namespace zeph::pty
