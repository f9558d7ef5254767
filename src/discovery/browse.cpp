// What the browser and the lookups print, read: apart from the scan that runs them, so that
// the fuzzer builds with no more than this.
#include <cctype>
#include <map>

#include "discovery/discovery.h"
#include "support/utf8.h"

namespace zeph::discovery {

std::string unescape_label(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out.push_back(text[i]);
            continue;
        }
        auto digit = [&](std::size_t at) { return at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); };
        if (digit(i + 1) && digit(i + 2) && digit(i + 3)) {
            const int value = (text[i + 1] - '0') * 100 + (text[i + 2] - '0') * 10 + (text[i + 3] - '0');
            if (value <= 255) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(text[++i]);
    }
    return out;
}

std::optional<BrowsedService> parse_browse_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> fields;
    for (;;) {
        auto semi = line.find(';');
        fields.push_back(line.substr(0, semi));
        if (semi == std::string_view::npos) break;
        line.remove_prefix(semi + 1);
    }
    // "=", interface, protocol, name, type, domain, host, address, port, TXT
    if (fields.size() < 9 || fields[0] != "=") return std::nullopt;
    unsigned port = 0;
    for (char c : fields[8]) {
        if (!std::isdigit(static_cast<unsigned char>(c)) || (port = port * 10 + static_cast<unsigned>(c - '0')) > 65535)
            return std::nullopt;
    }
    if (fields[8].empty()) return std::nullopt;
    BrowsedService service;
    service.name = unescape_label(fields[3]);
    service.type = unescape_label(fields[4]);
    service.domain = unescape_label(fields[5]);
    service.host = std::string(fields[6]);
    service.address = std::string(fields[7]);
    service.port = static_cast<std::uint16_t>(port);
    return service;
}

std::vector<DiscoveredService> browsed_services(std::string_view output) {
    std::vector<DiscoveredService> found;
    std::map<std::string, std::size_t> by_full_name;
    for (;;) {
        auto end = output.find('\n');
        auto service = parse_browse_line(output.substr(0, end));
        if (service) {
            std::string host = service->host;
            while (!host.empty() && host.back() == '.') host.pop_back();
            std::optional<std::string> ip;
            if (!service->address.empty()) ip = service->address;
            const std::string full = service->name + "." + service->type + "." + service->domain;
            auto known = by_full_name.find(full);
            if (known == by_full_name.end()) {
                by_full_name.emplace(full, found.size());
                found.push_back({service->name, std::move(host), std::move(ip), service->port});
            } else if (auto& have = found[known->second].ip_address;
                       ip && ip->find(':') == std::string::npos && (!have || have->find(':') != std::string::npos)) {
                have = ip;  // one of its IPv4 addresses, when it has one
            }
        }
        if (end == std::string_view::npos) break;
        output.remove_prefix(end + 1);
    }
    return found;
}

std::optional<std::string> clean_host_name(std::string_view text) {
    auto trimmed = trim_unicode_space(text);
    auto line = trim_unicode_space(trimmed.substr(0, trimmed.find('\n')));
    while (!line.empty() && line.back() == '.') line.remove_suffix(1);
    if (line.empty()) return std::nullopt;
    return std::string(line);
}

}  // namespace zeph::discovery
