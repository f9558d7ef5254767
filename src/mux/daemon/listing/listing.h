// The session list that List answers with: every live session, then the stored sessions that
// are not live (those the desktop keeps for its own tool tabs left out), newest first.
#pragma once

#include <vector>

#include "mux/daemon/session/session.h"
#include "mux/protocol/payload.h"

namespace zeph::mux {

// Reads the registry, the live sessions' members and the store; changes nothing. Sorted by
// `last_updated`, largest first, equal ones in name order. A live session's `last_updated` is
// now; a title equal to the name is left out.
std::vector<ListEntry> build_session_list(DaemonState& state);

}  // namespace zeph::mux
