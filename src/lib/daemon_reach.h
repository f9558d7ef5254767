// Reaching the multiplexer daemon at start-up, until the multiplexer client offers it: its
// ensure_daemon takes this one's place in the pre-start, which then awaits that instead.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "mux/transport/connection.h"
#include "support/expected.h"

namespace zeph::desktop {

// A connection to this user's daemon: tried for 300 ms; when the pipe stays silent,
// "zeph-mux daemon" is started detached from beside this program ("[mux] spawned daemon:
// <path>") and the pipe tried again for 8 s. Without that file: "zeph-mux binary not found
// next to the current executable".
boost::asio::awaitable<Expected<mux::Connection>> reach_daemon();

}  // namespace zeph::desktop
