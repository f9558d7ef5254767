#include "github/client.h"

#include "http/http_client.h"

namespace zeph::github {

Expected<http::Response> send(const http::Request& request) {
    auto client = http::HttpClient::create();
    if (!client) return fail(client.error().kind, "Request failed: " + client.error().message, client.error().os_code);
    auto response = http::perform(*client, request);
    if (!response) return fail(response.error().kind, "Request failed: " + response.error().message, response.error().os_code);
    return std::move(*response);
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
