#include "github/client.h"

#include "http/http_client.h"

namespace zeph::github {

Expected<http::Response, std::string> send(const http::Request& request) {
    auto client = http::HttpClient::create();
    if (!client) return Unexpected<std::string>("Request failed: " + client.error().message);
    auto response = http::perform(*client, request);
    if (!response) return Unexpected<std::string>("Request failed: " + response.error());
    return response;
}

std::string form_body(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!out.empty()) out += '&';
        out += http::form_encode(key) + '=' + http::form_encode(value);
    }
    return out;
}

}  // namespace zeph::github
