// The client end of an attached session: ask to attach (or to create and attach), put the
// console into raw mode, then relay both ways until the session or the connection ends or
// the user presses the detach keys: keys go out as Input frames, size changes as Resize
// frames, and the session's output comes back to standard output.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "mux/transport/connection.h"
#include "support/expected.h"

namespace zeph::mux::cli {

inline constexpr std::size_t STDIN_READ_MAX = 1024;
inline constexpr auto SIZE_POLL_INTERVAL = std::chrono::milliseconds(200);

// Attach (create false) or Create with attach (create true), then the attached session.
// Succeeds after a detach and the session's end, having written
// "\r\n[detached from '<name>']\r\n" to standard error. A connection that ends without either
// (the daemon went away) fails: the daemon ended while attached.
boost::asio::awaitable<Expected<void>> connect_attach(std::string name, std::optional<std::string> cwd,
                                                      std::optional<std::string> tool_id, std::optional<std::string> title,
                                                      bool create, bool auto_approve);

// Not detached: connect_attach with create true. Detached: Create without attaching, then
// "Created '<name>' (detached). Attach with: zeph-mux attach <name>\n" on standard output.
boost::asio::awaitable<Expected<void>> create_session(std::string name, std::optional<std::string> cwd,
                                                      std::optional<std::string> tool_id, std::optional<std::string> title,
                                                      bool detached, bool auto_approve);

// How an attachment ended: the user detached, the session exited, or the connection ended
// with neither (the daemon went away).
enum class AttachEnd { Detached, Exited, Lost };

// Relays an accepted attachment until its output side ends, then gives the terminal back: off
// the alternate screen, the session's input and display modes reset (ScreenModes), and the
// session-exited line when the session exited. Leaves the console's own settings alone; the
// caller restores them and says how it ended (attachment_ended).
boost::asio::awaitable<AttachEnd> attach_relay(Connection& connection);

// "\r\n[detached from '<name>']\r\n" on standard error.
void write_detached_line(std::string_view name);

// The verb's result for that end: after a detach or the session's end the detached line and
// success; when the daemon went away an error that says so ("the daemon ended while attached
// to '<name>'"), on a line of its own.
Expected<void> attachment_ended(AttachEnd end, std::string_view name);

}  // namespace zeph::mux::cli
