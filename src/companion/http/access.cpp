#include "companion/http/access.h"

#include <array>
#include <cctype>
#include <charconv>

#include <arpa/inet.h>

#include "support/compare.h"
#include "support/strings.h"

namespace zeph::webcam {
namespace {

// A decimal number of 1 to `digits` digits at the start of `text`, up to `max`; `text` moves on.
std::optional<unsigned> take_number(std::string_view& text, std::size_t digits, unsigned max) {
    std::size_t n = 0;
    while (n < text.size() && n < digits && std::isdigit(static_cast<unsigned char>(text[n]))) ++n;
    if (n == 0 || (n < text.size() && std::isdigit(static_cast<unsigned char>(text[n])))) return std::nullopt;
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + n, value);
    if (value > max) return std::nullopt;
    text.remove_prefix(n);
    return value;
}

// "a.b.c.d" with an optional ":port", and nothing else; gives the four numbers.
std::optional<std::array<unsigned, 4>> address_and_port(std::string_view text) {
    std::array<unsigned, 4> parts{};
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (text.empty() || text.front() != '.') return std::nullopt;
            text.remove_prefix(1);
        }
        auto part = take_number(text, 3, 255);
        if (!part) return std::nullopt;
        parts[static_cast<std::size_t>(i)] = *part;
    }
    if (text.empty()) return parts;
    if (text.front() != ':') return std::nullopt;
    text.remove_prefix(1);
    if (!take_number(text, 5, 65535) || !text.empty()) return std::nullopt;
    return parts;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::optional<std::string> token_from_headers(const HttpRequest& request, std::optional<std::string> fallback) {
    auto value = request.header("authorization");
    if (!value || !is_visible_ascii(*value)) return fallback;
    std::string_view token = *value;
    constexpr std::string_view bearer = "Bearer ";
    while (starts_with(token, bearer)) token.remove_prefix(bearer.size());
    return std::string(token);
}

std::optional<std::string> token_from_query(const HttpRequest& request) {
    std::optional<std::string> from_query;
    if (request.query) {
        std::string_view rest = *request.query;
        for (;;) {
            auto amp = rest.find('&');
            auto piece = rest.substr(0, amp);
            if (piece.size() >= 6 && starts_with(piece, "token=")) {
                from_query = std::string(piece.substr(6));
                break;
            }
            if (amp == std::string_view::npos) break;
            rest.remove_prefix(amp + 1);
        }
    }
    return token_from_headers(request, std::move(from_query));
}

bool token_ok(const HttpRequest& request, std::string_view token) {
    auto given = token_from_query(request);
    return given && constant_time_equal(*given, token);
}

bool is_allowed_origin(std::string_view origin) {
    if (origin.empty() || !is_visible_ascii(origin)) return false;
    if (starts_with(origin, "http://localhost:") || starts_with(origin, "http://127.0.0.1:")) return true;
    if (starts_with(origin, kAppOriginPrefix)) return true;
    constexpr std::string_view http = "http://";
    if (!starts_with(origin, http)) return false;
    auto address = address_and_port(origin.substr(http.size()));
    if (!address) return false;
    const auto& a = *address;
    return (a[0] == 192 && a[1] == 168) || a[0] == 10 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31);
}

bool is_allowed_host(std::string_view host, std::string_view machine_name) {
    std::string name;
    if (starts_with(host, "[")) {
        auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        auto after = host.substr(close + 1);
        if (!after.empty() && after.front() != ':') return false;
        in6_addr v6{};
        return ::inet_pton(AF_INET6, std::string(host.substr(1, close - 1)).c_str(), &v6) == 1;
    }
    auto colon = host.rfind(':');
    name = ascii_lower(host.substr(0, colon));
    if (name.empty()) return false;
    in_addr v4{};
    if (::inet_pton(AF_INET, name.c_str(), &v4) == 1) return true;
    const std::string machine = ascii_lower(machine_name);
    return name == "localhost" || (!machine.empty() && (name == machine || name == machine + ".local"));
}

bool is_loopback_address(std::string_view ip) {
    const std::string text(ip);
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

bool is_own_user_peer(const platform::TcpEndpoint& local, const platform::TcpEndpoint& peer) {
    if (!is_loopback_address(peer.ip)) return false;
    auto uid = platform::tcp_peer_uid(local, peer);
    return uid && *uid == platform::user_id();
}

}  // namespace zeph::webcam
