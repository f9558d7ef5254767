// One outgoing request on an easy handle of its own: the status with its reason phrase and the
// body, or the client's own text for a request that got no answer. http and https only, also
// after a redirect. A server that accepts and then goes silent is given up on, never waited on
// for ever.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "support/expected.h"

namespace zeph::http {

class HttpClient;

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    std::string body;                                          // sent when not empty (or not GET)
    std::chrono::seconds connect_timeout{15};
    // Given up when fewer than 1 byte a second moves for this long.
    std::chrono::seconds low_speed_time{30};
};

struct Response {
    long status = 0;
    std::string reason;  // the standard phrase of the status ("Not Found"), "" when unknown
    std::string body;
};

// With `shared`, the handle joins its DNS and TLS caches; without, the request is on its own.
Expected<Response, std::string> send(const Request& request, const HttpClient* shared = nullptr);

// The standard reason phrase of a status code, "" for one it does not know.
std::string reason_phrase(long status);

// "a=b&c=d", each part percent-encoded as a form body wants it.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace zeph::http
