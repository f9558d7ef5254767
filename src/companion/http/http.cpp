#include "companion/http/http.h"

#include <algorithm>
#include <cctype>

#include "framework/assets.h"
#include "support/strings.h"
#include "support/utf8.h"

namespace zeph::webcam {

bool is_visible_ascii(std::string_view text) {
    for (unsigned char c : text)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

std::optional<std::string> percent_decode(std::string_view text) {
    auto decoded = framework::percent_decode(text);
    if (!decoded || !is_valid_utf8(*decoded)) return std::nullopt;
    return std::move(*decoded);
}

namespace {

// application/json, or any application/...+json, parameters allowed.
bool is_json_content_type(std::string_view value) {
    auto mime = value.substr(0, value.find(';'));
    const std::string lowered = ascii_lower(trim_ascii_end(mime, " "));
    if (lowered == "application/json") return true;
    return lowered.starts_with("application/") && lowered.ends_with("+json");
}

}  // namespace

std::optional<std::vector<std::pair<std::string, std::string>>> query_pairs(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    auto decode = [](std::string_view piece) {
        std::string plus(piece);
        std::replace(plus.begin(), plus.end(), '+', ' ');
        return percent_decode(plus);
    };
    while (!query.empty()) {
        auto amp = query.find('&');
        auto piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty()) continue;
        auto eq = piece.find('=');
        auto key = decode(piece.substr(0, eq));
        auto value = decode(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
        if (!key || !value) return std::nullopt;
        out.emplace_back(std::move(*key), std::move(*value));
    }
    return out;
}

Expected<framework::Json, HttpResponse> read_json_body(HttpRequest& request, std::size_t limit, std::string* text) {
    auto type = request.header("content-type");
    if (!type || !is_json_content_type(*type))
        return Unexpected(HttpResponse::text(415, "Expected request with `Content-Type: application/json`"));
    auto body = request.read_body(limit);
    if (!body) {
        if (body.error().too_large)
            return Unexpected(HttpResponse::text(413, "Failed to buffer the request body: length limit exceeded"));
        return Unexpected(HttpResponse::text(400, "Failed to buffer the request body: " + body.error().message));
    }
    auto value = framework::Json::parse(*body, nullptr, false);
    if (value.is_discarded() || !is_valid_utf8(*body))
        return Unexpected(HttpResponse::text(400, "Failed to parse the request body as JSON"));
    if (text) *text = std::move(*body);
    return value;
}

HttpResponse unfit_body(std::string_view why) {
    return HttpResponse::text(422, "Failed to deserialize the JSON body into the target type: " + std::string(why));
}

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equals_ignore_ascii_case(key, name)) return std::string_view(value);
    return std::nullopt;
}

HttpResponse HttpResponse::json(int status, const framework::Json& value) {
    return HttpResponse{status, {{"Content-Type", "application/json"}}, value.dump()};
}

HttpResponse HttpResponse::text(int status, std::string body) {
    return HttpResponse{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body)};
}

void HttpResponse::set_header(std::string_view name, std::string value) {
    std::erase_if(headers, [&](const auto& h) { return equals_ignore_ascii_case(h.first, name); });
    headers.emplace_back(std::string(name), std::move(value));
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equals_ignore_ascii_case(key, name)) return std::string_view(value);
    return std::nullopt;
}

}  // namespace zeph::webcam
