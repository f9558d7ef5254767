// The attach relay: what a connection becomes once it is attached to a live session. The client
// gets Ok, the session's recorded output (the replay), then the live output; it sends input,
// size changes and, when it leaves, Detach. When the session's output ends or the session is
// killed, the client gets Exited after the last of the output.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "mux/daemon/session/session.h"
#include "mux/transport/connection.h"
#include "support/expected.h"

namespace zeph::mux {

// Replay and live output go out in Output frames of at most this many bytes.
inline constexpr std::size_t MAX_OUTPUT_FRAME_LEN = 65'536;
// At most about this much queued output is written per wake-up of a relay.
inline constexpr std::size_t RELAY_BATCH_BYTES = 1'048'576;
// Sent after the replay when the attach resized the session: clear the screen, cursor home.
inline constexpr std::string_view CLEAR_SCREEN = "\x1b[2J\x1b[H";

// The largest number of rows or columns a client may give a session; 0 is no size either.
inline constexpr std::uint16_t MAX_TERMINAL_SIDE = 10'000;
inline bool usable_terminal_size(std::uint16_t rows, std::uint16_t cols) {
    return rows > 0 && cols > 0 && rows <= MAX_TERMINAL_SIDE && cols <= MAX_TERMINAL_SIDE;
}

// Runs the relay on `connection` until the client detaches or goes, or the session's output is
// over. Fails only when Ok, the replay or the clear frame cannot be written (what the client
// sent before its end is typed all the same). Every task of one
// connection must run on one strand (the two directions share the socket). `resized`: the
// attach changed the session's size, so the client clears its screen after the replay.
// `rows` and `cols` are the size the client asked for; when it leaves, the session takes the
// size sent last by a client that stays.
boost::asio::awaitable<Expected<void>> relay(Connection& connection, std::shared_ptr<Session> session, bool resized,
                                             std::uint16_t rows, std::uint16_t cols);

// `bytes` as consecutive Output frames of MAX_OUTPUT_FRAME_LEN bytes, the last with the rest.
boost::asio::awaitable<Expected<void>> write_output(Connection& connection, std::string_view bytes);

}  // namespace zeph::mux
