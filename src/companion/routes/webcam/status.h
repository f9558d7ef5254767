// The status and token routes, and the status values the front-end commands share with them.
#pragma once

#include <vector>

#include "companion/http/router.h"

namespace zeph::webcam {

// "http://<ip>:<port>/stream?token=<token>".
std::string stream_url(std::string_view ip, std::uint16_t port, std::string_view token);

// The webcam_status command's value: localIp, port, running, settings, streamUrl, token.
Json webcam_status_value(WebcamInner& inner, std::string_view token);

// GET /webcam/status and /auth/token (public), GET /webcam/status/full (token).
std::vector<Route> status_routes(const WebcamState& state);

}  // namespace zeph::webcam
