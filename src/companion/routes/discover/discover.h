// GET /discover: the local web servers a paired device may open (ports probed on 127.0.0.1,
// the server's own left out) and the machine's ZeroTier addresses.
#pragma once

#include <vector>

#include "companion/http/router.h"

namespace zeph::webcam {

std::vector<Route> discover_routes(const WebcamState& state);

}  // namespace zeph::webcam
