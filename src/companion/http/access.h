// Who may ask the companion server what: the token a request carries, the origins that get
// cross-origin replies, the Host names a request may name and the peers that may read the token.
// Pure rules over request heads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "companion/http/http.h"
#include "platform/platform.h"

namespace zeph::webcam {

// The route that hands out the token.
inline constexpr const char* kAuthTokenPath = "/auth/token";

// The web view's own scheme: its pages have the origin "zeph://...".
inline constexpr std::string_view kAppOriginPrefix = "zeph://";

// The token of the Authorization header ("Bearer " prefixes dropped, a bare token taken whole),
// or `fallback` when there is no header of visible ASCII.
std::optional<std::string> token_from_headers(const HttpRequest& request, std::optional<std::string> fallback);
// The header first, else the first raw "token=" piece of the query (nothing decoded).
std::optional<std::string> token_from_query(const HttpRequest& request);
// The request's token equals `token` (compared in constant time).
bool token_ok(const HttpRequest& request, std::string_view token);

// An origin that gets Access-Control-Allow-Origin: localhost or 127.0.0.1 with a port, an
// address of 192.168/16, 10/8 or 172.16/12 (optionally with a port), or the app's own scheme.
bool is_allowed_origin(std::string_view origin);

// The Host a request names is this machine by address or by name: an IP literal, "localhost",
// the host name or "<host name>.local" (any port). Other names come from DNS rebinding.
bool is_allowed_host(std::string_view host, std::string_view machine_name);

// 127.0.0.0/8, ::1 or ::ffff:127.x.y.z.
bool is_loopback_address(std::string_view ip);

// Whether the program at the other end of a connection runs on this machine as the desktop's
// own user: a loopback peer whose socket the kernel says is this user's. `local` is the
// server's end of the connection, `peer` the client's, both as the server sees them. Whoever
// else reaches the server (another machine, another local account) is not.
bool is_own_user_peer(const platform::TcpEndpoint& local, const platform::TcpEndpoint& peer);

}  // namespace zeph::webcam
