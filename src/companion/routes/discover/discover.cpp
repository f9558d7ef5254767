#include "companion/routes/discover/discover.h"

#include "companion/network/probes.h"
#include "companion/network/zerotier.h"

namespace zeph::webcam {

std::vector<Route> discover_routes(const WebcamState& state) {
    std::vector<Route> routes;
    routes.push_back({"GET", "/discover", Group::Token, [state](HttpRequest&) {
                          const std::uint16_t own = state.inner->lock()->port;
                          std::vector<std::uint16_t> ports;
                          for (auto port : PROBE_PORTS)
                              if (port != own) ports.push_back(port);
                          Json services = Json::array();
                          for (const auto& service : probe_local_ports(ports)) services.push_back(to_json(service));
                          return HttpResponse::json(
                              200, Json{{"services", std::move(services)}, {"zerotier", to_json(detect_zerotier_ips())}});
                      }});
    return routes;
}

}  // namespace zeph::webcam
