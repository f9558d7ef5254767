// Reaching the multiplexer daemon at start-up, until the multiplexer client can: its
// ensure_daemon takes this place (the pre-start awaits it instead and drops the connection).
#pragma once

#include "support/expected.h"

namespace zeph::desktop {

// Starts "zeph-mux daemon" from beside this program, detached ("[mux] spawned daemon: <path>"
// on standard output); a daemon already running ends the newcomer itself. Without the file:
// "zeph-mux binary not found next to the current executable".
Expected<void> reach_daemon();

}  // namespace zeph::desktop
