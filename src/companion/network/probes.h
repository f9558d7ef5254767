// Which local web servers run on this machine: fixed ports on 127.0.0.1, each connected to at
// once, and for those that accept, their page's title.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.h"

namespace zeph::webcam {

struct LocalService {
    std::uint16_t port = 0;
    std::optional<std::string> title;

    bool operator==(const LocalService&) const = default;
};

// {"port": n, "title": text or null}.
framework::Json to_json(const LocalService& service);

// The usual ports of development servers; the companion server's own first port is not one.
inline constexpr std::array<std::uint16_t, 12> PROBE_PORTS = {3000, 3001, 3003, 3004, 3005, 4200,
                                                              5173, 5174, 8000, 8080, 8888, 9000};

inline constexpr std::chrono::milliseconds kProbeConnectLimit{800};
inline constexpr std::chrono::milliseconds kProbePageLimit{1000};

// The text between the first "<title", the first ">" after it and the first "</title>" after
// that (letter case of the tags ignored), white space trimmed; nothing when one is missing.
std::optional<std::string> find_title(std::string_view page);

// A body as text in the character set its Content-Type names (UTF-8 when none; ISO-8859-1 is
// converted), ill-formed bytes replaced.
std::string page_text(std::string_view body, std::string_view content_type);

// The ports among `ports` that accept a connection on 127.0.0.1, in that order, each with the
// title of its page when GET / answers 2xx with one.
std::vector<LocalService> probe_local_ports(const std::vector<std::uint16_t>& ports);

}  // namespace zeph::webcam
