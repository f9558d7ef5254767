#include "http/request.h"

#include <memory>
#include <vector>

#include <curl/curl.h>

#include "http/http_client.h"

namespace zeph::http {
namespace {

std::size_t collect(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

std::string escape(const std::string& text) {
    std::unique_ptr<char, decltype(&curl_free)> out(curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())),
                                                    &curl_free);
    return out ? std::string(out.get()) : std::string();
}

}  // namespace

std::string reason_phrase(long status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 422: return "Unprocessable Entity";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "";
    }
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!out.empty()) out += '&';
        out += escape(key) + '=' + escape(value);
    }
    return out;
}

Expected<Response, std::string> send(const Request& request, const HttpClient* shared) {
    EasyHandle handle;
    if (shared) {
        auto made = shared->new_handle();
        if (!made) return Unexpected<std::string>(made.error().message);
        handle = std::move(*made);
    } else {
        handle.reset(curl_easy_init());
        if (!handle) return Unexpected<std::string>("cannot start an HTTP request");
        curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
    }
    CURL* h = handle.get();
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
    for (const auto& [name, value] : request.headers) {
        curl_slist* grown = curl_slist_append(headers.get(), (name + ": " + value).c_str());
        if (!grown) return Unexpected<std::string>("out of memory");
        headers.release();
        headers.reset(grown);
    }
    // libcurl adds "Accept: */*" and an Expect header of its own unless told not to: only the
    // headers asked for go out.
    bool has_accept = false;
    for (const auto& header : request.headers) has_accept = has_accept || curl_strequal(header.first.c_str(), "Accept");
    std::vector<std::string> off{"Expect:"};
    if (!has_accept) off.emplace_back("Accept:");
    for (const auto& line : off) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown) return Unexpected<std::string>("out of memory");
        headers.release();
        headers.reset(grown);
    }
    std::string body;
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time.count()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    if (CURLcode rc = curl_easy_perform(h); rc != CURLE_OK)
        return Unexpected<std::string>(error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(rc)));
    Response response;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    response.reason = reason_phrase(response.status);
    response.body = std::move(body);
    return response;
}

}  // namespace zeph::http
