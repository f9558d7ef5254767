// The `daemon` verb: one long-lived process per user that owns every session and serves every
// client on the per-user pipe. Gives the process's exit code: 0 when another daemon already
// answers, 1 when this one cannot serve (the message is on standard error).
#pragma once

namespace zeph::mux {

int daemon_main();

}  // namespace zeph::mux
