#include "companion/http/router.h"

#include <array>
#include <exception>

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
    : state_(std::move(state)), routes_(std::move(routes)), machine_name_(std::move(machine_name)) {}

HttpResponse Router::handle(HttpRequest& request) const {
    try {
        return with_cors(request);
    } catch (const std::exception& e) {
        log_errf("[Webcam Server] request failed: {}", e.what());
        return HttpResponse::empty(500);
    }
}

HttpResponse Router::with_cors(HttpRequest& request) const {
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
        return preflight;
    }
    HttpResponse response = logged(request);
    if (allow_origin) response.set_header("Access-Control-Allow-Origin", *allow_origin);
    auto vary = response.header("vary");
    response.set_header("Vary", vary ? std::string(*vary) + ", " + kVary : std::string(kVary));
    return response;
}

HttpResponse Router::logged(HttpRequest& request) const {
    const std::string method = request.method;
    const std::string path = request.path;
    auto agent = request.header("user-agent");
    const std::string user_agent = agent && is_visible_ascii(*agent) ? std::string(*agent) : std::string();
    const bool auth_ok = token_ok(request, *state_.token);
    const std::string source_ip = request.peer_ip;

    HttpResponse response = routed(request);
    if (!state_.app) return response;
    const auto timestamp = debug_log::now_unix_seconds();
    state_.app->emit(debug_log::kDebugLogEvent, Json{{"auth_ok", auth_ok},
                                                     {"method", method},
                                                     {"path", path},
                                                     {"source_ip", source_ip},
                                                     {"status", response.status},
                                                     {"timestamp", timestamp},
                                                     {"type", "request"},
                                                     {"user_agent", user_agent}});
    if (is_quiet(path) || !auth_ok) return response;
    Json detail = nullptr;
    if (method == "POST" && path == "/build") {
        auto inner = state_.inner->lock();
        if (inner->build_label) detail = *inner->build_label;
    } else if (method == "POST" && path == "/files/upload" && response.status >= 400) {
        // The desktop says why the phone's photo did not arrive.
        Json body = Json::parse(response.body, nullptr, false);
        detail = body.is_object() && body.contains("error") && body["error"].is_string() ? body["error"] : Json(response.body);
    }
    state_.app->emit(kMobileActivityEvent, Json{{"detail", detail},
                                                {"method", method},
                                                {"path", path},
                                                {"status", response.status},
                                                {"timestamp", timestamp}});
    return response;
}

HttpResponse Router::routed(HttpRequest& request) const {
    if (auto host = request.header("host"); host && !is_allowed_host(*host, machine_name_))
        return HttpResponse::text(403, "Forbidden: unknown Host");
    const std::string method = request.method == "HEAD" ? "GET" : request.method;
    const Route* found = nullptr;
    std::vector<const Route*> same_path;
    std::map<std::string, std::string> params;
    for (const auto& route : routes_) {
        auto captured = match(route.pattern, request.path);
        if (!captured) continue;
        same_path.push_back(&route);
        if (route.method == method && !found) {
            found = &route;
            params = std::move(*captured);
        }
    }
    if (same_path.empty()) return HttpResponse::empty(404);
    const Group group = found ? found->group : same_path.front()->group;
    if ((group == Group::Token || group == Group::Upload) && !token_ok(request, *state_.token)) return unauthorized();
    if (!found) {
        std::string allow;
        for (const auto* route : same_path) {
            if (!allow.empty()) allow += ",";
            allow += route->method;
            if (route->method == "GET") allow += ",HEAD";
        }
        HttpResponse refused = HttpResponse::empty(405);
        refused.set_header("Allow", allow);
        return refused;
    }
    request.params = std::move(params);
    return found->handler(request);
}

std::string machine_name() { return platform::host_name().value_or(""); }

}  // namespace zeph::webcam
