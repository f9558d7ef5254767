// The machine's IPv4 addresses on ZeroTier networks: what `zerotier-cli -j listnetworks`
// reports, else the addresses of the interfaces ZeroTier makes ("zt…", "feth…").
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.h"
#include "platform/platform.h"

namespace zeph::webcam {

struct ZeroTierAddress {
    std::string ip;       // dotted decimal, no prefix length
    std::string network;  // the network's name or id, "unknown", or the interface's name

    bool operator==(const ZeroTierAddress&) const = default;
};

// {"ip": ..., "network": ...}, in that order.
framework::Json to_json(const ZeroTierAddress& address);
framework::Json to_json(const std::vector<ZeroTierAddress>& addresses);

// zerotier-cli runs before serving starts: it may not hold it up for long.
inline constexpr std::chrono::seconds kZeroTierCliLimit{5};

// The addresses in `zerotier-cli -j listnetworks` output; nothing when the output is not UTF-8
// text holding a JSON array.
std::optional<std::vector<ZeroTierAddress>> parse_zerotier_networks(std::string_view output);

// The IPv4 addresses of interfaces named "zt…" or "feth…", in the list's order.
std::vector<ZeroTierAddress> zerotier_addresses_of(const std::vector<platform::InterfaceAddress>& interfaces);
// The same for this machine's interfaces; empty when they cannot be listed.
std::vector<ZeroTierAddress> zerotier_interface_ips();

// zerotier-cli's list when it names at least one address, else the interface fallback. Never
// fails; blocks for up to `limit`, so call it where a thread may wait.
std::vector<ZeroTierAddress> detect_zerotier_ips(std::chrono::milliseconds limit = kZeroTierCliLimit);

// The `ip` fields joined with `separator`.
std::string join_ips(const std::vector<ZeroTierAddress>& addresses, std::string_view separator);

}  // namespace zeph::webcam
