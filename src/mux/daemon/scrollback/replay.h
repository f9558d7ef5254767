// Rules for handing recorded output back to clients. Pure functions.
#pragma once

#include <string>
#include <string_view>

#include "mux/daemon/scrollback/store.h"

namespace zeph::store {

// Recorded output without what would make the terminal that draws the replay answer or act:
// the terminal's own reports (colour reports, ESC "]" digits ";rgb:" ... BEL or ESC "\", to the
// end when unterminated; cursor-position and device-attribute reports, ESC "[" optional "?",
// digits and ";", then "R" or "c") and the queries a program asked it (device attributes,
// status, cursor, mode, version, window and keyboard reports; colour, palette and clipboard
// queries; setting and capability queries). A terminal would type its answers into the
// session's input. A sequence left unfinished right before a removed one goes with it, so that
// the bytes around a removal never make up a new one. Everything else, incomplete sequences at
// the end included, is kept in order; the result is never longer than the input.
std::string sanitize_replay(std::string_view replay);

// A stored assistant session that the desktop made for a tab of its own (origin "desktop", no
// working folder, named "<anything>-<tool>"), which the daemon's list leaves out.
bool is_hidden_tool_session(const ScrollbackMeta& meta);

}  // namespace zeph::store
