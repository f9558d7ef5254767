// The session routes: a paired device lists, creates, renames and ends the multiplexer's
// sessions. Each request is one conversation with the daemon on a connection of its own.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "companion/http/router.h"
#include "mux/protocol/payload.h"

namespace zeph::webcam {

// How long the daemon may take to answer once the connection is open.
inline constexpr std::chrono::seconds kDaemonReplyLimit{10};

struct CreateSessionRequest {
    std::string title;
    std::optional<std::string> project_dir;
    std::optional<std::string> name;
    std::optional<std::string> tool_id;
};
struct PatchSessionRequest {
    std::optional<std::string> tool_id;
    std::optional<std::string> title;
};
// The bodies as objects (unknown keys ignored) or as arrays of the values in field order;
// the error says why a body does not fit.
Expected<CreateSessionRequest> create_request_from(const Json& body);
Expected<PatchSessionRequest> patch_request_from(const Json& body);

// "sess_" and 12 lower-case hexadecimal digits.
std::string random_session_name();

// One companion session object per entry, keys in byte order.
Json session_list_json(const std::vector<mux::ListEntry>& entries);

// GET and POST /sessions, PATCH and DELETE /sessions/{name}.
std::vector<Route> session_routes(boost::asio::any_io_executor executor);

}  // namespace zeph::webcam
