// A connection between the multiplexer daemon and one client: a byte stream that one task
// may read while another writes (the two halves are the same object; keep both tasks on
// one strand, as Asio objects are not safe for calls from two threads at once).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/system/error_code.hpp>

#include "support/error.h"
#include "support/expected.h"

namespace zeph::mux {

// A Unix-domain stream socket here; a Windows build puts its named-pipe handle in its place.
using Connection = boost::asio::local::stream_protocol::socket;

// An error of the stream turned into the project's error: system errors keep their code and
// text; the end of the stream becomes `UnexpectedEof` "early eof".
Error to_error(const boost::system::error_code& ec);

// True when a read failed because the peer is gone: the end of the stream, or a reset,
// which a Unix socket reports when the peer closed with unread data.
bool is_peer_closed(const boost::system::error_code& ec);

// The process at the other end of the connection, as the system knows it; nothing when it
// does not say.
std::optional<long> peer_process_id(Connection& connection);

// Writes all of `bytes` from a plain thread, blocking until done, while the runtime may be
// reading the same connection: the system takes both directions at once. Callers keep their
// own writes whole and in order (one writer, or a lock).
Expected<void> write_all_blocking(Connection& connection, std::span<const std::uint8_t> bytes);

// Reads what the connection holds now into `out` (not empty), without waiting, for a caller
// that waits on its own while no task of the runtime reads it: 0 when it holds nothing now. Its
// end (or a reset) fails as `UnexpectedEof` "early eof", as a read on the runtime does.
Expected<std::size_t> read_now(Connection& connection, std::span<std::uint8_t> out);

// Writes what the connection takes of `buffers` now, in order, without waiting, from any thread
// (the same rules as write_all_blocking). Gives the bytes written: 0 when it takes nothing now.
Expected<std::size_t> write_now(Connection& connection, std::span<const boost::asio::const_buffer> buffers);

// Waits on the runtime until the connection has room for a write. The wait watches a copy of
// the connection's descriptor, dropped after it: Asio never takes a watch for room back, and one
// left on the connection would wake the runtime each time the peer reads. With no descriptor to
// spare for the copy, it waits on the connection itself.
boost::asio::awaitable<Expected<void>> wait_for_room(Connection& connection);

// All of `buffers`, in order, written as the connection takes them and waiting for room (as
// above) while it is full.
boost::asio::awaitable<Expected<void>> write_all_now(Connection& connection, std::span<const boost::asio::const_buffer> buffers);

}  // namespace zeph::mux
