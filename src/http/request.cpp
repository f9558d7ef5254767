#include "http/request.h"

#include <cctype>
#include <chrono>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

#include "http/url.h"
#include "support/strings.h"

namespace zeph::http {
namespace {

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// "scheme://host:port" with the scheme's own port filled in, lower case; nothing for a URL
// that does not parse.
std::optional<std::string> origin_of(const std::string& url) {
    auto parsed = Url::parse(url);
    if (!parsed) return std::nullopt;
    auto scheme = parsed->scheme();
    auto host = parsed->host();
    auto port = parsed->port();
    if (!scheme || !host || !port) return std::nullopt;
    std::string origin = *scheme + "://" + *host + ":" + *port;
    ascii_lower_in_place(origin);
    return origin;
}

struct Transfer {
    CURL* handle = nullptr;
    const Request* request = nullptr;
    bool follow = false;  // a redirect's body is dropped
    std::string body;
    std::size_t received = 0;
    std::optional<std::string> stopped;  // why the body was refused
    bool decided = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (!t.decided) {
        long status = 0;
        curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
        char* location = nullptr;
        curl_easy_getinfo(t.handle, CURLINFO_REDIRECT_URL, &location);
        t.follow = status >= 300 && status < 400 && location;
        t.decided = true;
    }
    if (t.follow) return n;
    t.received += n;
    if (t.request->max_body && t.received > t.request->max_body) {
        t.stopped = fmt::format("the response is larger than {} bytes", t.request->max_body);
        return 0;
    }
    if (t.request->sink) {
        if (!t.request->sink(std::string_view(data, n))) {
            t.stopped = "the response could not be stored";
            return 0;
        }
    } else {
        t.body.append(data, n);
    }
    return n;
}

}  // namespace

Expected<Response> perform(const HttpClient& client, const Request& request) {
    auto handle = client.new_handle();
    if (!handle) return fail(std::move(handle).error());
    CURL* h = handle->get();
    const auto first_origin = origin_of(request.url);
    std::string url = request.url;
    std::string method = request.method;
    std::optional<std::string> body = request.body;
    for (int hop = 0;; ++hop) {
        curl_easy_reset(h);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_SHARE, client.share());
        char error[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, request.low_speed_seconds);
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
        curl_slist* list = nullptr;
        for (const auto& line : request.headers) list = curl_slist_append(list, line.c_str());
        if (first_origin && origin_of(url) == first_origin)
            for (const auto& line : request.origin_headers) list = curl_slist_append(list, line.c_str());
        Slist headers(list);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        if (method == "GET") {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        } else {
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
            if (body) {
                curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
                curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
            }
        }
        Transfer transfer{h, &request};
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
        const CURLcode rc = curl_easy_perform(h);
        if (transfer.stopped) return fail(ErrorKind::InvalidData, *transfer.stopped);
        if (rc != CURLE_OK)
            return fail(rc == CURLE_OPERATION_TIMEDOUT ? ErrorKind::TimedOut : ErrorKind::Other,
                        error[0] ? std::string(error) : std::string(curl_easy_strerror(rc)));

        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        char* location = nullptr;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
        if (status >= 300 && status < 400 && location && request.max_redirects > 0) {
            if (hop >= request.max_redirects) return fail(ErrorKind::InvalidData, "too many redirects");
            url = location;
            // As browsers do: 303, and 301/302 after a POST, continue as GET without the body.
            if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
                method = "GET";
                body.reset();
            }
            continue;
        }
        Response response;
        response.status = status;
        char* type = nullptr;
        if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) response.content_type = type;
        response.body = std::move(transfer.body);
        return response;
    }
}

std::string form_encode(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '*') out += static_cast<char>(c);
        else if (c == ' ')
            out += '+';
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::optional<std::string_view> reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return std::nullopt;
    }
}

namespace {

struct Page {
    Response response;
    std::size_t max_body = 0;  // 0: no bound
    bool cut = false;          // stopped at the bound
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& page = *static_cast<Page*>(user);
    std::size_t n = size * count;
    if (page.max_body && page.response.body.size() + n > page.max_body) {
        page.response.body.append(data, page.max_body - page.response.body.size());
        page.cut = true;
        return 0;  // the rest is never read
    }
    page.response.body.append(data, n);
    return n;
}

}  // namespace

std::vector<Expected<Response>> get_all(const HttpClient& client, const std::vector<std::string>& urls,
                                        std::chrono::milliseconds limit, std::size_t max_body) {
    std::vector<Expected<Response>> out;
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), &curl_multi_cleanup);
    if (!multi) {
        for (std::size_t i = 0; i < urls.size(); ++i) out.push_back(fail(ErrorKind::Other, "cannot start an HTTP request"));
        return out;
    }
    std::vector<EasyHandle> handles;
    std::vector<Page> pages(urls.size());
    for (auto& page : pages) page.max_body = max_body;
    std::vector<std::optional<Error>> errors(urls.size());
    for (std::size_t i = 0; i < urls.size(); ++i) {
        auto handle = client.new_handle();
        if (!handle) {
            errors[i] = handle.error();
            handles.emplace_back();
            continue;
        }
        CURL* h = handle->get();
        curl_easy_setopt(h, CURLOPT_URL, urls[i].c_str());
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &pages[i]);
        curl_easy_setopt(h, CURLOPT_PRIVATE, reinterpret_cast<char*>(i));
        curl_multi_add_handle(multi.get(), h);
        handles.push_back(std::move(*handle));
    }
    for (int running = 1; running > 0;) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
        if (running > 0) curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
    }
    std::vector<bool> done(urls.size(), false);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        char* tag = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &tag);
        const auto i = reinterpret_cast<std::size_t>(tag);
        done[i] = true;
        if (message->data.result != CURLE_OK && !(message->data.result == CURLE_WRITE_ERROR && pages[i].cut)) {
            errors[i] = Error(message->data.result == CURLE_OPERATION_TIMEDOUT ? ErrorKind::TimedOut : ErrorKind::Other,
                              curl_easy_strerror(message->data.result));
            continue;
        }
        curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &pages[i].response.status);
        char* type = nullptr;
        if (curl_easy_getinfo(message->easy_handle, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
            pages[i].response.content_type = type;
    }
    for (std::size_t i = 0; i < urls.size(); ++i) {
        if (handles[i]) curl_multi_remove_handle(multi.get(), handles[i].get());
        if (errors[i]) out.push_back(fail(std::move(*errors[i])));
        else if (!done[i])
            out.push_back(fail(ErrorKind::TimedOut, "the request did not finish"));
        else
            out.push_back(std::move(pages[i].response));
    }
    return out;
}

}  // namespace zeph::http
