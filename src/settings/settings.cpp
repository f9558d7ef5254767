#include "settings/settings.h"

#include <cctype>

#include <arpa/inet.h>

#include "http/url.h"
#include "platform/platform.h"
#include "support/log.h"
#include "support/strings.h"

namespace zeph::settings {
namespace {

std::string without_trailing_slash(std::string address) {
    while (address.ends_with('/') && !address.ends_with("://")) address.pop_back();
    return address;
}

bool is_loopback_host(std::string host) {
    ascii_lower_in_place(host);
    if (host == "localhost" || host == "[::1]") return true;
    in_addr v4{};
    return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace

bool is_allowed_base_address(std::string_view address) {
    auto url = http::Url::parse(address);
    if (!url || url->user() || url->password()) return false;
    auto scheme = url->scheme();
    auto host = url->host();
    if (!scheme || !host || host->empty()) return false;
    if (*scheme == "https") return true;
    return *scheme == "http" && is_loopback_host(*host);
}

Settings::Settings() {
    for (const auto& s : kTable) values_.emplace(std::string(s.key), std::string(s.default_value));
}

Expected<Settings> Settings::parse(std::string_view json_text) {
    auto json = nlohmann::json::parse(json_text, nullptr, false);
    if (json.is_discarded()) return fail(ErrorKind::InvalidData, "not valid JSON");
    if (!json.is_object()) return fail(ErrorKind::InvalidData, "not a JSON object");
    Settings settings;
    for (const auto& s : kTable) {
        auto it = json.find(s.key);
        if (it == json.end()) continue;
        if (!it->is_string()) return fail(ErrorKind::InvalidData, std::string(s.key) + " is not a text");
        std::string value = it->get<std::string>();
        if (s.kind == Kind::BaseAddress) {
            if (!is_allowed_base_address(value))
                return fail(ErrorKind::InvalidData,
                            std::string(s.key) + " must be an https:// address, or http:// on a loopback host");
            value = without_trailing_slash(std::move(value));
        }
        settings.values_[std::string(s.key)] = std::move(value);
    }
    // Keys this version does not know are left for the version that does.
    return settings;
}

Settings Settings::load(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return Settings();
    // The user's own file: a pipe or a device in its place is refused, never waited on.
    auto text = platform::read_regular_file(file, {.max_bytes = 1 << 20});
    if (!text) {
        log_errf("[settings] {} not read, using the defaults: {}", file.string(), text.error().message);
        return Settings();
    }
    auto parsed = parse(*text);
    if (!parsed) {
        log_errf("[settings] {} ignored, using the defaults: {}", file.string(), parsed.error().message);
        return Settings();
    }
    return std::move(*parsed);
}

const std::string& Settings::get(std::string_view key) const {
    static const std::string none;
    auto it = values_.find(key);
    return it == values_.end() ? none : it->second;
}

nlohmann::json Settings::page_values() const {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& s : kTable)
        if (s.page) out[std::string(s.key)] = get(s.key);
    return out;
}

std::optional<std::filesystem::path> services_file() {
    auto base = platform::local_data_dir();
    if (!base) return std::nullopt;
    return *base / "ZephForge" / "services.json";
}

const Settings& current() {
    static const Settings table = [] {
        auto file = services_file();
        return file ? Settings::load(*file) : Settings();
    }();
    return table;
}

}  // namespace zeph::settings
