// The companion server's request stack, from the outside in: the cross-origin layer, the
// request log ("debug-log" request entries, "mobile-activity" for authorised requests), the
// Host check, path matching (exact paths, "{name}" segments, HEAD through GET, 405 with Allow),
// the token check of the protected groups, and the handlers.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "companion/http/http.h"
#include "companion/state/state.h"

namespace zeph::webcam {

enum class Group {
    Public,
    Token,         // require_token first
    Upload,        // require_token; the handler reads under the upload limit
    SelfChecking,  // the handler checks the token itself
};

using Handler = std::function<HttpResponse(HttpRequest&)>;

struct Route {
    std::string method;
    std::string pattern;  // "/sessions/{name}"
    Group group;
    Handler handler;
};

inline constexpr const char* kMobileActivityEvent = "mobile-activity";

// The 401 reply of a missing or wrong token.
HttpResponse unauthorized();

class Router {
public:
    // `machine_name`: the host name that requests may use beside addresses and "localhost".
    Router(WebcamState state, std::vector<Route> routes, std::string machine_name);
    // Answers one request; never throws.
    HttpResponse handle(HttpRequest& request) const;

private:
    HttpResponse with_cors(HttpRequest& request) const;
    HttpResponse logged(HttpRequest& request) const;
    HttpResponse routed(HttpRequest& request) const;

    WebcamState state_;
    std::vector<Route> routes_;
    std::string machine_name_;
};

// The machine's host name ("" when unknown).
std::string machine_name();

}  // namespace zeph::webcam
