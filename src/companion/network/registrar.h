// The companion server's DNS-SD advertisement: a registrar program run as a child that holds
// the record for as long as it runs (avahi-publish here, dns-sd where that is the system's).
// The record's TXT carries the address, the port and the ZeroTier addresses, never the token:
// a phone pairs with the token the desktop shows.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion/network/zerotier.h"
#include "platform/platform.h"

namespace zeph::webcam {

inline constexpr std::string_view kCompanionServiceType = "_zeph-cam._tcp";

struct ServiceRecord {
    std::string instance;  // "<host> ZephForge"
    std::string type;
    std::string domain;
    std::uint16_t port = 0;
    std::vector<std::string> txt;  // "key=value", in order
};

// The companion server's record: "ip", "apiPort", then "ztIPs" only when there are addresses.
// A host name the system could not give makes the instance "Unknown ZephForge".
ServiceRecord companion_service(const std::optional<std::string>& host, std::string_view ip,
                                const std::vector<ZeroTierAddress>& zerotier, std::uint16_t port);

// A registrar program and how it is told a record, one argument each.
struct ServiceRegistrar {
    std::string_view program;
    std::vector<std::string> (*arguments)(const ServiceRecord& record);
};

std::vector<std::string> avahi_publish_arguments(const ServiceRecord& record);
std::vector<std::string> dns_sd_arguments(const ServiceRecord& record);

inline constexpr ServiceRegistrar kAvahiPublish{"avahi-publish", &avahi_publish_arguments};
inline constexpr ServiceRegistrar kDnsSd{"dns-sd", &dns_sd_arguments};

// The registrar of this system.
const ServiceRegistrar& system_registrar();

// A registrar that ends this soon after its start never held the record (avahi-publish ends at
// once when no avahi daemon runs): it counts as not started.
inline constexpr std::chrono::seconds kRegistrarSettleTime{1};

// Starts the registrar for the companion server's record, standard streams on the null device,
// killed when this program ends. Prints the advertising line, or "[Bonjour] Could not
// advertise: ..." and gives nothing. Waits up to `settle` (tests shorten it).
std::optional<platform::ChildProcess> advertise_bonjour(std::string_view ip, const std::vector<ZeroTierAddress>& zerotier,
                                                        std::uint16_t port,
                                                        const ServiceRegistrar& registrar = system_registrar(),
                                                        std::chrono::milliseconds settle = kRegistrarSettleTime);

}  // namespace zeph::webcam
