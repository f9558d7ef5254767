// The companion server's request stack, from the outside in: the cross-origin layer, the
// request log ("debug-log" request entries, "mobile-activity" for authorised requests), the
// Host check, path matching (exact paths, "{name}" segments, HEAD through GET, 405 with Allow),
// the token check of the protected groups, and the handlers.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "companion/http/http.h"
#include "companion/state/state.h"

namespace zeph::webcam {

enum class Group {
    Public,
    Token,         // require_token first
    Upload,        // require_token; the handler reads under the upload limit
    SelfChecking,  // the handler checks the token itself
};

// A handler that may block (files, programs, capture start-up): it runs on the router's pool of
// kHandlerThreads threads.
using Handler = std::function<HttpResponse(HttpRequest&)>;
// A handler that waits only by awaiting: it runs on the connection's coroutine.
using AsyncHandler = std::function<boost::asio::awaitable<HttpResponse>(HttpRequest&)>;

struct Route {
    std::string method;
    std::string pattern;  // "/sessions/{name}"
    Group group;
    Handler handler;  // one of the two
    AsyncHandler async_handler = {};
    std::size_t body_limit = kDefaultBodyLimit;  // what of a body the handler may get
};

// What the engine does with a request's body before the handler runs: read and drop it as it
// comes, or keep up to `limit` bytes (more is refused unread).
struct BodyPlan {
    bool discard = true;
    std::size_t limit = 0;
};

inline constexpr const char* kMobileActivityEvent = "mobile-activity";

// The 401 reply of a missing or wrong token.
HttpResponse unauthorized();

class Router {
public:
    // `machine_name`: the host name that requests may use beside addresses and "localhost".
    Router(WebcamState state, std::vector<Route> routes, std::string machine_name);
    // What becomes of the body of a request with this head: kept only for a handler that will
    // read it (a route that takes a body, its token right, its Host allowed), under the route's limit.
    BodyPlan body_plan(const HttpRequest& request) const;
    // Answers one request; never throws.
    boost::asio::awaitable<HttpResponse> handle(HttpRequest& request) const;

private:
    struct Match {
        const Route* found = nullptr;
        std::vector<const Route*> same_path;
        std::map<std::string, std::string> params;
    };
    Match match_route(const HttpRequest& request) const;
    boost::asio::awaitable<HttpResponse> with_cors(HttpRequest& request) const;
    boost::asio::awaitable<HttpResponse> logged(HttpRequest& request) const;
    boost::asio::awaitable<HttpResponse> routed(HttpRequest& request) const;

    WebcamState state_;
    std::vector<Route> routes_;
    std::string machine_name_;
    std::shared_ptr<boost::asio::thread_pool> pool_;
};

// The machine's host name ("" when unknown).
std::string machine_name();

}  // namespace zeph::webcam
