#include "companion/routes/webcam/status.h"

#include <fmt/format.h>

#include "companion/http/access.h"
#include "platform/platform.h"

namespace zeph::webcam {

std::string stream_url(std::string_view ip, std::uint16_t port, std::string_view token) {
    return fmt::format("http://{}:{}/stream?token={}", ip, port, token);
}

Json webcam_status_value(WebcamInner& inner, std::string_view token) {
    const auto ip = platform::local_ip_string();
    return Json{{"localIp", ip},
                {"port", inner.port},
                {"running", inner.running},
                {"settings", webcam_settings_to_value(inner.settings)},
                {"streamUrl", stream_url(ip, inner.port, token)},
                {"token", std::string(token)}};
}

std::vector<Route> status_routes(const WebcamState& state) {
    std::vector<Route> routes;
    routes.push_back({"GET", "/webcam/status", Group::Public, [state](HttpRequest&) {
                          auto inner = state.inner->lock();
                          return HttpResponse::json(
                              200, Json{{"running", inner->running}, {"settings", webcam_settings_to_value(inner->settings)}});
                      }});
    // Pairing reads the token here, so only the desktop user's own programs and the app's page
    // may: a loopback peer of this user, with no Origin or the app's own.
    routes.push_back(
        {"GET", kAuthTokenPath, Group::Public, [state](HttpRequest& request) {
             auto origin = request.header("origin");
             const bool own_origin = !origin || origin->substr(0, kAppOriginPrefix.size()) == kAppOriginPrefix;
             if (!own_origin || !is_own_user_peer({request.local_ip, request.local_port}, {request.peer_ip, request.peer_port}))
                 return unauthorized();
             return HttpResponse::json(200, Json{{"token", *state.token}});
         }});
    routes.push_back({"GET", "/webcam/status/full", Group::Token, [state](HttpRequest&) {
                          auto inner = state.inner->lock();
                          const auto url = stream_url(platform::local_ip_string(), inner->port, *state.token);
                          return HttpResponse::json(200, Json{{"mjpegURL", url},
                                                              {"running", inner->running},
                                                              {"settings", webcam_settings_to_value(inner->settings)},
                                                              {"streamURL", url},
                                                              {"token", *state.token}});
                      }});
    return routes;
}

}  // namespace zeph::webcam
