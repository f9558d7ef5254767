// The companion server's requests and replies as our router sees them, free of the HTTP
// engine: the request head, its body (read by the engine under the route's limit before the
// handler runs), and the reply, whose body may be streamed by a coroutine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "companion/http/limits.h"
#include "framework/json.h"
#include "support/expected.h"

namespace zeph::webcam {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Why a body could not be had.
struct BodyError {
    bool too_large = false;  // over the route's limit
    std::string message;     // what went wrong otherwise
};
using BodyReader = std::function<Expected<std::string, BodyError>(std::size_t limit)>;

struct HttpRequest {
    std::string method;                // as sent; HEAD is answered by the GET route
    std::string path;                  // the target's path, raw; "/" for an empty one
    std::optional<std::string> query;  // the raw text after "?"
    Headers headers;                   // in arrival order
    std::string peer_ip;               // "::ffff:a.b.c.d" for IPv4 clients of the dual-stack socket
    std::uint16_t peer_port = 0;
    std::string local_ip;  // the server's end of the connection, in the same form
    std::uint16_t local_port = 0;
    BodyReader read_body;                       // the body the engine kept; call it once
    std::map<std::string, std::string> params;  // "{name}" segments, percent-decoded

    // The first header of that name (names compare without case).
    std::optional<std::string_view> header(std::string_view name) const;
};

// Where a streamed body goes: each write sends one piece (one chunk) and gives false when the
// client has gone.
class BodySink {
public:
    virtual ~BodySink() = default;
    virtual boost::asio::awaitable<bool> write(std::string_view piece) = 0;
};
// A body written piece by piece; it returns when the body is complete or the client has gone.
// The engine ends it (cancelled at its next wait) as soon as the client goes.
using BodyStream = std::function<boost::asio::awaitable<void>(BodySink&)>;

struct HttpResponse {
    int status = 200;
    Headers headers;
    std::string body;
    // Set: the body is written by this, piece by piece (chunked), instead of `body`. It runs on
    // the connection's coroutine and holds no thread while it waits.
    BodyStream stream;

    static HttpResponse json(int status, const framework::Json& value);
    static HttpResponse text(int status, std::string body);
    static HttpResponse empty(int status) { return HttpResponse{status, {}, {}}; }
    // Replaces every header of that name.
    void set_header(std::string_view name, std::string value);
    std::optional<std::string_view> header(std::string_view name) const;
};

// The body as JSON, the way every JSON route takes it. Refusals, each with a plain-text reason:
// 415 without a JSON content type, 413 over `limit`, 400 for a body that cannot be read or is
// no JSON.
// `text`, when given, receives the body as it came.
Expected<framework::Json, HttpResponse> read_json_body(HttpRequest& request, std::size_t limit = kDefaultBodyLimit,
                                                       std::string* text = nullptr);
// 422 for JSON that does not fit the route's record.
HttpResponse unfit_body(std::string_view why);

// Bytes 0x20 to 0x7E and TAB only.
bool is_visible_ascii(std::string_view text);
// %XX decoded; nothing when an escape is broken or the result is no UTF-8 text.
std::optional<std::string> percent_decode(std::string_view text);
// A query's "key=value" pairs in order, form-decoded ("+" is a blank); nothing when a piece
// does not decode.
std::optional<std::vector<std::pair<std::string, std::string>>> query_pairs(std::string_view query);

}  // namespace zeph::webcam
