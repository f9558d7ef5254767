// The session list that List answers with: every live session, then the stored sessions that
// are not live (those the desktop keeps for its own tool tabs left out), newest first.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "mux/daemon/session/session.h"
#include "mux/protocol/payload.h"

namespace zeph::mux {

// Reads the registry, the live sessions' members and the store; changes nothing. Sorted by
// `last_updated`, largest first, equal ones in name order. A live session's `last_updated` is
// now; a title equal to the name is left out.
std::vector<ListEntry> build_session_list(DaemonState& state);

// The ListResultPayload of `sessions` as compact JSON of at most `limit` bytes: when all of them
// do not fit, the newest that do, and a log line that says how many were left out.
Expected<std::string> encode_session_list(const std::vector<ListEntry>& sessions, std::size_t limit);

}  // namespace zeph::mux
