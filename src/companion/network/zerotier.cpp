#include "companion/network/zerotier.h"

#include "support/utf8.h"

namespace zeph::webcam {

using framework::Json;

Json to_json(const ZeroTierAddress& address) { return Json{{"ip", address.ip}, {"network", address.network}}; }

Json to_json(const std::vector<ZeroTierAddress>& addresses) {
    Json out = Json::array();
    for (const auto& a : addresses) out.push_back(to_json(a));
    return out;
}

std::optional<std::vector<ZeroTierAddress>> parse_zerotier_networks(std::string_view output) {
    if (!is_valid_utf8(output)) return std::nullopt;
    // nlohmann's parser wants a whole value, with only white space after it.
    const Json networks = Json::parse(output, nullptr, false);
    if (networks.is_discarded() || !networks.is_array()) return std::nullopt;
    std::vector<ZeroTierAddress> out;
    for (const auto& network : networks) {
        if (!network.is_object()) continue;
        auto status = network.find("status");
        if (status == network.end() || !status->is_string() || *status != "OK") continue;
        auto named = network.find("name");
        if (named == network.end()) named = network.find("nwid");
        const std::string name = named != network.end() && named->is_string() ? named->get<std::string>() : "unknown";
        auto assigned = network.find("assignedAddresses");
        if (assigned == network.end() || !assigned->is_array()) continue;
        for (const auto& entry : *assigned) {
            if (!entry.is_string()) continue;
            const auto& text = entry.get_ref<const std::string&>();
            std::string ip = text.substr(0, text.find('/'));
            if (ip.empty() || ip.find(':') != std::string::npos) continue;
            out.push_back({std::move(ip), name});
        }
    }
    return out;
}

std::vector<ZeroTierAddress> zerotier_addresses_of(const std::vector<platform::InterfaceAddress>& interfaces) {
    std::vector<ZeroTierAddress> out;
    for (const auto& a : interfaces) {
        const std::string_view name = a.interface;
        if (a.ipv4 && (name.starts_with("zt") || name.starts_with("feth"))) out.push_back({a.ip, a.interface});
    }
    return out;
}

std::vector<ZeroTierAddress> zerotier_interface_ips() {
    auto interfaces = platform::interface_addresses();
    if (!interfaces) return {};
    return zerotier_addresses_of(*interfaces);
}

std::vector<ZeroTierAddress> detect_zerotier_ips(std::chrono::milliseconds limit) {
    platform::ProcessSpec spec{"zerotier-cli", {"-j", "listnetworks"}, std::nullopt, std::nullopt};
    auto run = platform::run_capture(spec, {}, limit);
    if (run) {
        auto found = parse_zerotier_networks(run->out);
        if (found && !found->empty()) return std::move(*found);
    }
    return zerotier_interface_ips();
}

std::string join_ips(const std::vector<ZeroTierAddress>& addresses, std::string_view separator) {
    std::string out;
    for (const auto& a : addresses) {
        if (!out.empty()) out += separator;
        out += a.ip;
    }
    return out;
}

}  // namespace zeph::webcam
