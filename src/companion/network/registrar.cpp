#include "companion/network/registrar.h"

#include <fmt/format.h>

#include "support/log.h"

namespace zeph::webcam {

ServiceRecord companion_service(const std::optional<std::string>& host, std::string_view ip,
                                const std::vector<ZeroTierAddress>& zerotier, std::uint16_t port) {
    ServiceRecord record;
    record.instance = host.value_or("Unknown") + " ZephForge";
    record.type = std::string(kCompanionServiceType);
    record.domain = "local";
    record.port = port;
    record.txt = {fmt::format("ip={}", ip), fmt::format("apiPort={}", port)};
    if (!zerotier.empty()) record.txt.push_back("ztIPs=" + join_ips(zerotier, ","));
    return record;
}

std::vector<std::string> avahi_publish_arguments(const ServiceRecord& record) {
    std::vector<std::string> args = {"-s", "-d", record.domain, record.instance, record.type, std::to_string(record.port)};
    args.insert(args.end(), record.txt.begin(), record.txt.end());
    return args;
}

std::vector<std::string> dns_sd_arguments(const ServiceRecord& record) {
    std::vector<std::string> args = {"-R", record.instance, record.type, record.domain, std::to_string(record.port)};
    args.insert(args.end(), record.txt.begin(), record.txt.end());
    return args;
}

const ServiceRegistrar& system_registrar() {
#if defined(_WIN32) || defined(__APPLE__)
    return kDnsSd;
#else
    return kAvahiPublish;
#endif
}

std::optional<platform::ChildProcess> advertise_bonjour(std::string_view ip, const std::vector<ZeroTierAddress>& zerotier,
                                                        std::uint16_t port, const ServiceRegistrar& registrar,
                                                        std::chrono::milliseconds settle) {
    const auto record = companion_service(platform::host_name(), ip, zerotier, port);
    platform::ProcessSpec spec{std::string(registrar.program), registrar.arguments(record), std::nullopt, std::nullopt};
    platform::ChildOptions options;  // every stream on the null device; killed when we end
    auto child = platform::ChildProcess::spawn(spec, options);
    if (!child) {
        log_errf("[Bonjour] Could not advertise: {}", child.error().message);
        return std::nullopt;
    }
    auto settled = child->wait_for(settle);
    if (!settled) {
        log_errf("[Bonjour] Could not advertise: {}", settled.error().message);
        return std::nullopt;
    }
    if (*settled) {
        const auto& status = **settled;
        log_errf(
            "[Bonjour] Could not advertise: {} ended at once ({})", registrar.program,
            status.term_signal ? fmt::format("signal {}", status.term_signal) : fmt::format("exit code {}", status.exit_code));
        return std::nullopt;
    }
    log_outf("[Bonjour] Advertising {} as \"{}\" on {}:{}", record.type, record.instance, ip, port);
    return std::move(*child);
}

}  // namespace zeph::webcam
