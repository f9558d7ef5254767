#include "http/url.h"

#include <curl/curl.h>

namespace zeph::http {

void Url::Free::operator()(Curl_URL* url) const { curl_url_cleanup(url); }

std::optional<Url> Url::parse(std::string_view text) {
    std::unique_ptr<Curl_URL, Free> handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) return std::nullopt;
    return Url(std::move(handle));
}

std::optional<std::string> Url::part(int which, unsigned flags) const {
    char* text = nullptr;
    if (curl_url_get(handle_.get(), static_cast<CURLUPart>(which), &text, flags) != CURLUE_OK || !text) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

std::optional<std::string> Url::scheme() const { return part(CURLUPART_SCHEME, 0); }
std::optional<std::string> Url::user() const { return part(CURLUPART_USER, 0); }
std::optional<std::string> Url::password() const { return part(CURLUPART_PASSWORD, 0); }
std::optional<std::string> Url::host() const { return part(CURLUPART_HOST, 0); }
std::optional<std::string> Url::port() const { return part(CURLUPART_PORT, CURLU_DEFAULT_PORT); }

}  // namespace zeph::http
