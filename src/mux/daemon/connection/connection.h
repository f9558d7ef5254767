// One accepted connection of the daemon: an optional hello, then exactly one request (Create,
// Attach, Kill, KillAll, List, Update), answered by one reply, or turned into an attach relay.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "mux/daemon/session/session.h"
#include "mux/transport/connection.h"
#include "support/blocking.h"
#include "support/expected.h"

namespace zeph::mux {

// How long a client has, from the moment it is served, to send its hello and whole request.
// An attach relay that follows has no time limit.
inline constexpr std::chrono::seconds REQUEST_TIMEOUT{10};

// Serves the connection to its end and closes it. A client that closes before or inside its
// first frame ends it quietly, and so does one whose request is not in within REQUEST_TIMEOUT;
// an Error reply that was written is a success. Fails with the I/O error that stopped it (the
// caller logs it). Run it on a strand of its own.
boost::asio::awaitable<Expected<void>> handle_connection(Connection connection, std::shared_ptr<DaemonState> state,
                                                         BlockingExecutor blocking);

// One Error frame carrying {"msg": message}.
boost::asio::awaitable<Expected<void>> send_error(Connection& connection, std::string message);

}  // namespace zeph::mux
