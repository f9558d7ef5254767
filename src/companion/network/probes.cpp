#include "companion/network/probes.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "companion/http/limits.h"
#include "http/request.h"
#include "platform/platform.h"
#include "support/strings.h"
#include "support/utf8.h"

namespace zeph::webcam {
namespace {

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}  // namespace

framework::Json to_json(const LocalService& service) {
    return framework::Json{{"port", service.port},
                           {"title", service.title ? framework::Json(*service.title) : framework::Json(nullptr)}};
}

std::optional<std::string> find_title(std::string_view page) {
    const std::string lowered = ascii_lower(page);
    const auto open = lowered.find("<title");
    if (open == std::string::npos) return std::nullopt;
    const auto start = lowered.find('>', open);
    if (start == std::string::npos) return std::nullopt;
    const auto end = lowered.find("</title>", start + 1);
    if (end == std::string::npos) return std::nullopt;
    return std::string(trim_unicode_space(page.substr(start + 1, end - start - 1)));
}

std::string page_text(std::string_view body, std::string_view content_type) {
    const std::string type = ascii_lower(content_type);
    auto at = type.find("charset=");
    if (at != std::string::npos) {
        std::string charset = type.substr(at + 8);
        charset = charset.substr(0, charset.find(';'));
        std::erase(charset, '"');
        std::erase(charset, ' ');
        if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii") return latin1_to_utf8(body);
    }
    return utf8_lossy(body);
}

std::vector<LocalService> probe_local_ports(const std::vector<std::uint16_t>& ports) {
    std::vector<platform::TcpTarget> targets;
    for (auto port : ports) targets.push_back({"127.0.0.1", port});
    const auto open = platform::tcp_connect_all(targets, kProbeConnectLimit);
    std::vector<LocalService> found;
    std::vector<std::string> urls;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (!open[i]) continue;
        found.push_back({ports[i], std::nullopt});
        urls.push_back(fmt::format("http://127.0.0.1:{}/", ports[i]));
    }
    if (urls.empty()) return found;
    auto client = http::HttpClient::create();
    if (!client) return found;
    auto pages = http::get_all(*client, urls, kProbePageLimit, kDiscoverPageLimit);
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (!pages[i] || pages[i]->status < 200 || pages[i]->status > 299) continue;
        found[i].title = find_title(page_text(pages[i]->body, pages[i]->content_type));
    }
    return found;
}

}  // namespace zeph::webcam
