// The companion server's build routes: POST /build starts the one build that may run, GET
// /build/projects lists a folder's Xcode projects, GET /build/status and DELETE /build report
// and cancel it, GET /build/stream follows its lines as server-sent events, and GET
// /build/devices lists the phones.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "companion/http/router.h"

namespace zeph::webcam::build {

// The body of POST /build.
struct BuildRequest {
    std::string path;
    std::optional<std::string> project_path;
    std::optional<std::string> scheme;
    std::optional<std::string> destination;
    std::optional<std::string> platform;
};
// The request from its JSON text and value; the text says why it does not fit (a missing
// `path`, a value that is not text, a key given twice).
Expected<BuildRequest> build_request_from(std::string_view text, const framework::Json& body);

// The build routes; jobs run on `executor`.
std::vector<Route> build_routes(const WebcamState& state, boost::asio::any_io_executor executor);

}  // namespace zeph::webcam::build
