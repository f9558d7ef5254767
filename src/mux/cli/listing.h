// The session list as `ls` prints it: a table for people and tab-separated rows for scripts.
// Texts that came from the daemon are shown with their control characters escaped, so that a
// session name cannot drive the user's terminal.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "mux/protocol/payload.h"

namespace zeph::mux::cli {

// C0 controls, DEL and C1 controls (U+0080 to U+009F) become \xNN (two upper-case hex
// digits of the code point); a byte that is not UTF-8 becomes \xNN of the byte. The
// bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), which
// would reorder what the user sees, become \uNNNN.
std::string escape_controls(std::string_view text);

// "59s ago", "1m ago", "1h ago", "1d ago".
std::string age_text(std::int64_t seconds);

// One line per session, "No sessions.\n" for none; `now` in Unix seconds.
std::string sessions_table(std::span<const ListEntry> sessions, std::int64_t now);

// name, cwd, last_updated and status per line, tab-separated; nothing for no sessions.
std::string sessions_tsv(std::span<const ListEntry> sessions);

}  // namespace zeph::mux::cli
