#include "companion/http/router.h"

#include <array>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "companion/http/access.h"
#include "debug_log/debug_log.h"
#include "platform/platform.h"
#include "support/log.h"

namespace zeph::webcam {
namespace {

constexpr std::array<std::string_view, 7> kQuietPaths = {
    "/stream", "/snapshot", "/build/stream", "/build/status", "/build/devices", "/webcam/status", "/webcam/status/full"};

constexpr const char* kVary = "origin, access-control-request-method, access-control-request-headers";

std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> out;
    if (path.empty() || path.front() != '/') return out;
    path.remove_prefix(1);
    for (;;) {
        auto slash = path.find('/');
        out.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

// The "{name}" captures when `path` fits `pattern`; nothing otherwise.
std::optional<std::map<std::string, std::string>> match(std::string_view pattern, std::string_view path) {
    auto want = segments(pattern);
    auto have = segments(path);
    if (want.size() != have.size()) return std::nullopt;
    std::map<std::string, std::string> params;
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (want[i].size() > 2 && want[i].front() == '{' && want[i].back() == '}') {
            if (have[i].empty()) return std::nullopt;
            auto decoded = percent_decode(have[i]);
            if (!decoded) return std::nullopt;
            params.emplace(std::string(want[i].substr(1, want[i].size() - 2)), std::move(*decoded));
        } else if (want[i] != have[i]) {
            return std::nullopt;
        }
    }
    return params;
}

bool is_quiet(std::string_view path) {
    for (auto quiet : kQuietPaths)
        if (path == quiet) return true;
    return false;
}

}  // namespace

HttpResponse unauthorized() { return HttpResponse::json(401, Json{{"error", "Unauthorized"}}); }

Router::Router(WebcamState state, std::vector<Route> routes, std::string machine_name)
    : state_(std::move(state)),
      routes_(std::move(routes)),
      machine_name_(std::move(machine_name)),
      pool_(std::make_shared<boost::asio::thread_pool>(kHandlerThreads)) {}

Router::Match Router::match_route(const HttpRequest& request) const {
    const std::string method = request.method == "HEAD" ? "GET" : request.method;
    Match out;
    for (const auto& route : routes_) {
        auto captured = match(route.pattern, request.path);
        if (!captured) continue;
        out.same_path.push_back(&route);
        if (route.method == method && !out.found) {
            out.found = &route;
            out.params = std::move(*captured);
        }
    }
    return out;
}

BodyPlan Router::body_plan(const HttpRequest& request) const {
    const std::string& method = request.method;
    if (method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "DELETE") return {};
    if (auto host = request.header("host"); host && !is_allowed_host(*host, machine_name_)) return {};
    auto matched = match_route(request);
    if (!matched.found) return {};
    const Group group = matched.found->group;
    if ((group == Group::Token || group == Group::Upload) && !token_ok(request, *state_.token)) return {};
    return {false, matched.found->body_limit};
}

boost::asio::awaitable<HttpResponse> Router::handle(HttpRequest& request) const {
    try {
        co_return co_await with_cors(request);
    } catch (const std::exception& e) {
        log_errf("[Webcam Server] request failed: {}", e.what());
    }
    co_return HttpResponse::empty(500);
}

boost::asio::awaitable<HttpResponse> Router::with_cors(HttpRequest& request) const {
    std::optional<std::string> allow_origin;
    // The token route never answers a page of another origin.
    if (auto origin = request.header("origin"); origin && request.path != kAuthTokenPath && is_allowed_origin(*origin))
        allow_origin = std::string(*origin);
    if (request.method == "OPTIONS") {
        HttpResponse preflight = HttpResponse::empty(200);
        if (allow_origin) preflight.set_header("Access-Control-Allow-Origin", *allow_origin);
        preflight.set_header("Vary", kVary);
        preflight.set_header("Access-Control-Allow-Methods", "*");
        preflight.set_header("Access-Control-Allow-Headers", "*");
        co_return preflight;
    }
    HttpResponse response = co_await logged(request);
    if (allow_origin) response.set_header("Access-Control-Allow-Origin", *allow_origin);
    auto vary = response.header("vary");
    response.set_header("Vary", vary ? std::string(*vary) + ", " + kVary : std::string(kVary));
    co_return response;
}

boost::asio::awaitable<HttpResponse> Router::logged(HttpRequest& request) const {
    const std::string method = request.method;
    const std::string path = request.path;
    auto agent = request.header("user-agent");
    const std::string user_agent = agent && is_visible_ascii(*agent) ? std::string(*agent) : std::string();
    const bool auth_ok = token_ok(request, *state_.token);
    const std::string source_ip = request.peer_ip;

    HttpResponse response = co_await routed(request);
    if (!state_.app) co_return response;
    const auto timestamp = debug_log::now_unix_seconds();
    state_.app->emit(debug_log::kDebugLogEvent, Json{{"auth_ok", auth_ok},
                                                     {"method", method},
                                                     {"path", path},
                                                     {"source_ip", source_ip},
                                                     {"status", response.status},
                                                     {"timestamp", timestamp},
                                                     {"type", "request"},
                                                     {"user_agent", user_agent}});
    if (is_quiet(path) || !auth_ok) co_return response;
    Json detail = nullptr;
    if (method == "POST" && path == "/build") {
        auto inner = co_await state_.inner->async_lock();
        if (inner->build_label) detail = *inner->build_label;
    } else if (method == "POST" && path == "/files/upload" && response.status >= 400) {
        // The desktop says why the phone's photo did not arrive.
        Json body = Json::parse(response.body, nullptr, false);
        detail = body.is_object() && body.contains("error") && body["error"].is_string() ? body["error"] : Json(response.body);
    }
    state_.app->emit(
        kMobileActivityEvent,
        Json{{"detail", detail}, {"method", method}, {"path", path}, {"status", response.status}, {"timestamp", timestamp}});
    co_return response;
}

boost::asio::awaitable<HttpResponse> Router::routed(HttpRequest& request) const {
    if (auto host = request.header("host"); host && !is_allowed_host(*host, machine_name_))
        co_return HttpResponse::text(403, "Forbidden: unknown Host");
    Match matched = match_route(request);
    const Route* found = matched.found;
    const auto& same_path = matched.same_path;
    if (same_path.empty()) co_return HttpResponse::empty(404);
    const Group group = found ? found->group : same_path.front()->group;
    if ((group == Group::Token || group == Group::Upload) && !token_ok(request, *state_.token)) co_return unauthorized();
    if (!found) {
        std::string allow;
        for (const auto* route : same_path) {
            if (!allow.empty()) allow += ",";
            allow += route->method;
            if (route->method == "GET") allow += ",HEAD";
        }
        HttpResponse refused = HttpResponse::empty(405);
        refused.set_header("Allow", allow);
        co_return refused;
    }
    request.params = std::move(matched.params);
    if (found->async_handler) co_return co_await found->async_handler(request);
    // A handler that may block runs on the pool; the connection's coroutine waits without a thread.
    co_return co_await boost::asio::co_spawn(
        pool_->get_executor(), [&]() -> boost::asio::awaitable<HttpResponse> { co_return found->handler(request); },
        boost::asio::use_awaitable);
}

std::string machine_name() { return platform::host_name().value_or(""); }

}  // namespace zeph::webcam
