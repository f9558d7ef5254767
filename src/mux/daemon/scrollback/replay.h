// Rules for handing recorded output back to clients. Pure functions.
#pragma once

#include <string>
#include <string_view>

#include "mux/daemon/scrollback/store.h"

namespace zeph::store {

// Recorded output without the terminal's own answers that a replay would make a new terminal
// act on: colour reports (ESC "]" digits ";rgb:" ... BEL or ESC "\", to the end when
// unterminated) and cursor-position and device-attribute reports (ESC "[" optional "?", digits
// and ";", then "R" or "c"). Everything else, incomplete sequences at the end included, is kept
// in order; the result is never longer than the input.
std::string sanitize_replay(std::string_view replay);

// A stored assistant session that the desktop made for a tab of its own (origin "desktop", no
// working folder, named "<anything>-<tool>"), which the daemon's list leaves out.
bool is_hidden_tool_session(const ScrollbackMeta& meta);

}  // namespace zeph::store
