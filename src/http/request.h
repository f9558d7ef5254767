// One HTTP request on the shared client, start to end, on the calling thread (it blocks: run it
// off the runtime's workers). Only http:// and https://; redirects are followed here, one hop at
// a time, so that headers meant for the first origin never reach another one.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_client.h"

namespace zeph::http {

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers;         // "Name: value", sent on every hop
    std::vector<std::string> origin_headers;  // sent only while the hop stays on the first URL's origin
    std::optional<std::string> body;
    int max_redirects = 10;
    long connect_timeout_ms = 15'000;
    // A transfer slower than 1 byte/s for this long is abandoned.
    long low_speed_seconds = 60;
    // A body beyond this size fails the request; 0: no bound.
    std::size_t max_body = 0;
    // Where the final response's body goes; without one it is kept in Response::body. A false
    // return stops the transfer with an error.
    std::function<bool(std::string_view)> sink;
};

struct Response {
    long status = 0;
    std::string content_type;
    std::string body;  // empty when a sink took it
};

// The error is the HTTP library's description of what failed.
Expected<Response> perform(const HttpClient& client, const Request& request);

// GETs every address at once (one multi handle, no thread each), each within `limit` from start
// to end; the answers in the order asked. A request that fails or times out is an error. With
// `max_body`, no more of a page is read than that: the transfer stops there and the answer holds
// its first `max_body` bytes.
std::vector<Expected<Response>> get_all(const HttpClient& client, const std::vector<std::string>& urls,
                                        std::chrono::milliseconds limit, std::size_t max_body = 0);

// `text` form-encoded (application/x-www-form-urlencoded: a blank becomes "+").
std::string form_encode(std::string_view text);

// The registry's reason phrase of a status code, or nothing for a code outside it.
std::optional<std::string_view> reason_phrase(long status);

}  // namespace zeph::http
