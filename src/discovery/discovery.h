// The SSH machines near this desktop, for the new-session dialog: an mDNS browse for
// "_ssh._tcp" beside a sweep of this machine's /24 on port 22, merged by address.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/commands.h"
#include "framework/json.h"
#include "support/expected.h"

namespace zeph::discovery {

struct DiscoveredService {
    std::string service_name;
    std::string hostname;
    std::optional<std::string> ip_address;
    std::uint16_t port = 0;

    bool operator==(const DiscoveredService&) const = default;
};

// {"service_name", "hostname", "ip_address" (null when absent), "port"}, in that order.
framework::Json to_json(const DiscoveredService& service);

inline constexpr std::chrono::seconds kBrowseTime{4};
inline constexpr std::chrono::milliseconds kSshConnectLimit{500};
inline constexpr std::chrono::seconds kLookupLimit{2};
inline constexpr std::size_t kLookupsAtOnce = 16;

// One resolved service of `avahi-browse -p -r -k`: its "=" line (interface, protocol, name,
// type, domain, host, address, port, TXT).
struct BrowsedService {
    std::string name;  // the instance name, its \DDD and \c escapes undone
    std::string type;
    std::string domain;
    std::string host;
    std::string address;
    std::uint16_t port = 0;
};
// Nothing for any line but a whole "=" line.
std::optional<BrowsedService> parse_browse_line(std::string_view line);
// avahi's label escapes undone: "\DDD" is the byte DDD (decimal), "\c" is c.
std::string unescape_label(std::string_view text);

// The resolved services of `avahi-browse` output, one per full name (the first wins, but an
// IPv4 address is preferred to another family's), in the order first met.
std::vector<DiscoveredService> browsed_services(std::string_view output);

// Browses "_ssh._tcp" for kBrowseTime; fails when the browser cannot be started. Ends at once,
// empty, when no mDNS daemon answers it.
Expected<std::vector<DiscoveredService>> browse_ssh_mdns();

// The sweep's candidates: a.b.c.1 to a.b.c.254 of `own`, without `own`.
std::vector<std::string> sweep_candidates(std::string_view own);
// Hosts of this machine's /24 that accept port 22, named by reverse lookup (else their
// address), in ascending order; never this machine's own address.
std::vector<DiscoveredService> scan_subnet_ssh();

// "d.c.b.a.in-addr.arpa" for an IPv4 address; nothing for anything else.
std::optional<std::string> reverse_name(std::string_view ip);
// The first PTR name for `ip` over DNS (the system's resolver settings), trimmed and without
// trailing dots; nothing when there is none within kLookupLimit.
std::optional<std::string> reverse_dns_lookup(std::string_view ip);
// The name a lookup gives, as the scan keeps it: first line, trimmed, trailing dots removed.
std::optional<std::string> clean_host_name(std::string_view text);

// The browse first, then the sweep; one entry per key (the address, else the host name), the
// first one kept.
std::vector<DiscoveredService> merge_services(const std::vector<DiscoveredService>& browsed,
                                              const std::vector<DiscoveredService>& swept);

// Both ways at once, merged. Never fails; blocks for at least kBrowseTime.
std::vector<DiscoveredService> scan_network();

// scan_network, for the page.
void register_discovery_commands(framework::CommandRegistry& commands);

}  // namespace zeph::discovery
