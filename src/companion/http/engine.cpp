#include "companion/http/engine.h"

#include <cerrno>
#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <sys/resource.h>

#include "companion/http/limits.h"
#include "support/log.h"
#include "support/strings.h"

namespace zeph::webcam {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::awaitable;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// The read buffer of a connection: a whole header fits, and pipelined bytes wait in it.
constexpr std::size_t kReadBufferLimit = 64 * 1024;
constexpr std::size_t kReadChunk = 16 * 1024;
// A reply the client does not take within this long closes the connection.
constexpr std::chrono::seconds kReplyTimeLimit{60};
// How long stop() waits for the connections' coroutines.
constexpr std::chrono::seconds kStopWait{5};
// After the last reply of a connection, what the client still sends is dropped for this long
// (and up to this much), so that its side does not lose our reply to a reset.
constexpr std::chrono::seconds kLingerTime{2};
constexpr std::size_t kLingerBytes = 1024 * 1024;

std::uint64_t descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

bool out_of_descriptors(const error_code& ec) {
    return ec == asio::error::no_descriptors || ec.value() == ENFILE || ec == asio::error::no_buffer_space ||
           ec == asio::error::no_memory;
}

// A framing error of the request itself (as opposed to the connection going away).
bool is_parse_error(const error_code& ec) {
    return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() && ec != bhttp::error::end_of_stream &&
           ec != bhttp::error::partial_message;
}

HttpRequest to_request(const bhttp::request_header<>& head, const tcp::endpoint& peer, const tcp::endpoint& local) {
    HttpRequest out;
    out.method = std::string(head.method_string());
    const std::string target(head.target());
    auto mark = target.find('?');
    out.path = target.substr(0, mark);
    if (mark != std::string::npos) out.query = target.substr(mark + 1);
    if (out.path.empty()) out.path = "/";
    for (const auto& field : head) out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    out.peer_ip = peer.address().to_string();
    out.peer_port = peer.port();
    out.local_ip = local.address().to_string();
    out.local_port = local.port();
    return out;
}

// Length beside Transfer-Encoding, or a Transfer-Encoding that does not end in chunked: the body's
// end would be a guess, so the request is refused. (Two lengths and malformed ones the parser
// refuses itself.)
bool loose_framing(const bhttp::request_parser<bhttp::empty_body>& parser) {
    const auto& head = parser.get();
    if (head.count(bhttp::field::transfer_encoding) == 0) return false;
    return head.count(bhttp::field::content_length) > 0 || !parser.chunked();
}

struct BodyRead {
    enum class End { Whole, TooLarge, Malformed, Gone } end = End::Whole;
    std::string text;
};

// When the next byte of a body is due: its grace, then the floor rate for what came so far.
std::chrono::steady_clock::time_point body_deadline(std::chrono::steady_clock::time_point start, std::uint64_t received) {
    return start + kBodyGrace + std::chrono::microseconds(received * 1'000'000 / kBodyFloorRate);
}

BodyRead::End read_error_end(const error_code& ec) {
    if (ec == bhttp::error::body_limit) return BodyRead::End::TooLarge;
    return is_parse_error(ec) ? BodyRead::End::Malformed : BodyRead::End::Gone;
}

awaitable<BodyRead> read_body(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                              bhttp::request_parser<bhttp::empty_body>& head, const BodyPlan& plan) {
    BodyRead out;
    if (head.is_done()) co_return out;
    const auto start = std::chrono::steady_clock::now();
    if (plan.discard) {
        bhttp::request_parser<bhttp::buffer_body> parser(std::move(head));
        parser.body_limit(boost::none);
        std::uint64_t received = 0;
        char scratch[kReadChunk];
        while (!parser.is_done()) {
            parser.get().body().data = scratch;
            parser.get().body().size = sizeof scratch;
            stream.expires_at(body_deadline(start, received));
            auto [ec, n] = co_await bhttp::async_read_some(stream, buffer, parser, kTuple);
            if (ec == bhttp::error::need_buffer) ec = {};
            if (ec) {
                out.end = read_error_end(ec);
                co_return out;
            }
            received += sizeof scratch - parser.get().body().size;
        }
        co_return out;
    }
    if (auto length = head.content_length(); length && *length > plan.limit) {
        out.end = BodyRead::End::TooLarge;
        co_return out;
    }
    bhttp::request_parser<bhttp::string_body> parser(std::move(head));
    parser.body_limit(plan.limit);
    while (!parser.is_done()) {
        stream.expires_at(body_deadline(start, parser.get().body().size()));
        auto [ec, n] = co_await bhttp::async_read_some(stream, buffer, parser, kTuple);
        if (ec) {
            out.end = read_error_end(ec);
            co_return out;
        }
    }
    out.text = std::move(parser.get().body());
    co_return out;
}

// The reply's head as Beast holds it: status, the route's headers in their order.
template <class Body>
void fill_head(bhttp::response<Body>& out, const HttpResponse& response) {
    out.version(11);
    out.result(static_cast<unsigned>(response.status));
    for (const auto& [name, value] : response.headers) out.insert(name, value);
}

awaitable<bool> write_reply(beast::tcp_stream& stream, const HttpResponse& response, bool head_only, bool keep_alive) {
    bhttp::response<bhttp::string_body> out;
    fill_head(out, response);
    out.keep_alive(keep_alive);
    out.content_length(response.body.size());
    if (!head_only) out.body() = response.body;
    bhttp::response_serializer<bhttp::string_body> serializer(out);
    stream.expires_after(kReplyTimeLimit);
    if (head_only) {
        auto [ec, n] = co_await bhttp::async_write_header(stream, serializer, kTuple);
        co_return !ec;
    }
    auto [ec, n] = co_await bhttp::async_write(stream, serializer, kTuple);
    co_return !ec;
}

class ChunkSink : public BodySink {
public:
    explicit ChunkSink(beast::tcp_stream& stream) : stream_(stream) {}
    awaitable<bool> write(std::string_view piece) override {
        if (piece.empty()) co_return true;  // an empty chunk would end the body
        auto [ec, n] = co_await asio::async_write(stream_, bhttp::make_chunk(asio::buffer(piece.data(), piece.size())), kTuple);
        co_return !ec;
    }

private:
    beast::tcp_stream& stream_;
};

// Ends when the client has gone: its end of the stream closed, or the connection broken. What it
// sends meanwhile is dropped.
awaitable<void> until_gone(beast::tcp_stream& stream) {
    char scratch[4096];
    for (;;) {
        auto [ec, n] = co_await stream.socket().async_read_some(asio::buffer(scratch), kTuple);
        if (ec) co_return;
    }
}

awaitable<void> write_stream(beast::tcp_stream& stream, const HttpResponse& response) {
    using namespace asio::experimental::awaitable_operators;
    bhttp::response<bhttp::empty_body> out;
    fill_head(out, response);
    out.chunked(true);
    bhttp::response_serializer<bhttp::empty_body> serializer(out);
    stream.expires_after(kReplyTimeLimit);
    auto [ec, n] = co_await bhttp::async_write_header(stream, serializer, kTuple);
    if (ec) co_return;
    // A stream may wait for its client as long as it likes; it holds no thread meanwhile.
    stream.expires_never();
    auto body = [&]() -> awaitable<bool> {
        ChunkSink sink(stream);
        co_await response.stream(sink);
        co_return true;
    };
    auto ended = co_await (body() || until_gone(stream));
    if (ended.index() == 0) co_await asio::async_write(stream, bhttp::make_chunk_last(), kTuple);
}

// Our side shut after the last reply; what comes meanwhile is read and dropped, never parsed.
awaitable<void> linger_close(beast::tcp_stream& stream) {
    error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.expires_after(kLingerTime);
    char scratch[kReadChunk];
    for (std::size_t dropped = 0; dropped < kLingerBytes;) {
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(scratch), kTuple);
        if (ec) break;
        dropped += n;
    }
    stream.socket().close(ignored);
}

// A request refused before any route: the status, and the connection ends.
awaitable<void> refuse(beast::tcp_stream& stream, int status) {
    HttpResponse refusal = HttpResponse::empty(status);
    if (co_await write_reply(stream, refusal, false, false)) co_await linger_close(stream);
}

}  // namespace

std::size_t connection_cap(std::uint64_t limit) {
    const std::uint64_t share = limit / kDescriptorShare;
    return static_cast<std::size_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(kMaxConnections, share)));
}

struct HttpEngine::Connection {
    explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
    beast::tcp_stream stream;
    std::string peer;  // the address, for the per-address count
    tcp::endpoint remote, local;
    std::uint64_t id = 0;
};

HttpEngine::HttpEngine(asio::any_io_executor executor, tcp::acceptor acceptor, std::shared_ptr<const Router> router)
    : executor_(std::move(executor)),
      acceptor_(std::move(acceptor)),
      router_(std::move(router)),
      cap_(connection_cap(descriptor_limit())) {}

HttpEngine::~HttpEngine() = default;

Expected<std::shared_ptr<HttpEngine>> HttpEngine::listen(asio::any_io_executor executor, std::uint16_t port, bool dual_stack,
                                                         std::shared_ptr<const Router> router) {
    // The listener and the accept loop share one strand.
    tcp::acceptor acceptor(asio::make_strand(executor));
    const tcp::endpoint endpoint(dual_stack ? tcp::v6() : tcp::v4(), port);
    error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    // Reuse of a port in TIME_WAIT, but never a second server on it (no SO_REUSEPORT).
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec && dual_stack) acceptor.set_option(asio::ip::v6_only(false), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Unexpected(Error::from_os(ec.value()));
    return std::shared_ptr<HttpEngine>(new HttpEngine(std::move(executor), std::move(acceptor), std::move(router)));
}

void HttpEngine::start() {
    asio::co_spawn(
        acceptor_.get_executor(), [self = shared_from_this()] { return self->accept_loop(); }, asio::detached);
}

std::size_t HttpEngine::connections() {
    std::lock_guard lock(mutex_);
    return open_.size();
}

bool HttpEngine::admit(const std::string& peer, std::uint64_t& id, std::shared_ptr<Connection> connection) {
    std::lock_guard lock(mutex_);
    if (stopping_ || open_.size() >= cap_) return false;
    auto& from_peer = per_peer_[peer];
    if (from_peer >= kMaxConnectionsPerPeer) return false;
    ++from_peer;
    id = ++next_id_;
    open_.emplace(id, connection);
    return true;
}

void HttpEngine::release(const std::string& peer, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    open_.erase(id);
    if (auto it = per_peer_.find(peer); it != per_peer_.end() && --it->second == 0) per_peer_.erase(it);
    ended_.notify_all();
}

awaitable<void> HttpEngine::accept_loop() {
    for (;;) {
        auto [ec, socket] = co_await acceptor_.async_accept(asio::make_strand(executor_), kTuple);
        if (!acceptor_.is_open() || ec == asio::error::operation_aborted) co_return;
        if (ec) {
            // Out of descriptors (or memory): the queue waits instead of the loop spinning.
            if (out_of_descriptors(ec)) log_errf("[Webcam Server] accept failed: {}", ec.message());
            asio::steady_timer pause(co_await asio::this_coro::executor, kAcceptPause);
            co_await pause.async_wait(kTuple);
            continue;
        }
        error_code peer_ec;
        const auto remote = socket.remote_endpoint(peer_ec);
        if (peer_ec) continue;  // gone already; the socket closes here
        const auto local = socket.local_endpoint(peer_ec);
        if (peer_ec) continue;
        // Replies go out as written: a stream's parts must not wait for the client's acknowledgement.
        error_code option_ec;
        socket.set_option(tcp::no_delay(true), option_ec);
        auto connection = std::make_shared<Connection>(std::move(socket));
        connection->peer = remote.address().to_string();
        connection->remote = remote;
        connection->local = local;
        if (!admit(connection->peer, connection->id, connection)) {
            // Over a limit: closed at once, nothing read.
            error_code ignored;
            connection->stream.socket().close(ignored);
            continue;
        }
        asio::co_spawn(
            connection->stream.get_executor(), [self = shared_from_this(), connection]() { return self->serve(connection); },
            asio::detached);
    }
}

awaitable<void> HttpEngine::serve(std::shared_ptr<Connection> connection) {
    struct Release {
        HttpEngine* engine;
        Connection* connection;
        ~Release() { engine->release(connection->peer, connection->id); }
    } release{this, connection.get()};
    auto& stream = connection->stream;
    beast::flat_buffer buffer(kReadBufferLimit);
    const auto accepted = std::chrono::steady_clock::now();
    for (bool first = true;; first = false) {
        // Idle until the next request's first byte; the first request's head is due within its
        // time of the connection, a later one's within its time of that byte.
        if (buffer.size() == 0) {
            stream.expires_after(first ? std::chrono::seconds(kHeaderTimeLimit) : std::chrono::seconds(kIdleKeepAlive));
            auto [ec, n] = co_await stream.async_read_some(buffer.prepare(kReadChunk), kTuple);
            if (ec) co_return;
            buffer.commit(n);
        }
        stream.expires_at((first ? accepted : std::chrono::steady_clock::now()) + kHeaderTimeLimit);
        bhttp::request_parser<bhttp::empty_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(kHeaderSizeLimit));
        parser.body_limit(boost::none);
        auto [ec, n] = co_await bhttp::async_read_header(stream, buffer, parser, kTuple);
        if (ec) {
            if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) co_await refuse(stream, 431);
            else if (is_parse_error(ec))
                co_await refuse(stream, 400);
            co_return;
        }
        if (loose_framing(parser)) {
            co_await refuse(stream, 400);
            co_return;
        }
        const bool keep_alive = parser.get().keep_alive();
        HttpRequest request = to_request(parser.get(), connection->remote, connection->local);
        const BodyPlan plan = router_->body_plan(request);
        BodyRead body = co_await read_body(stream, buffer, parser, plan);
        if (body.end == BodyRead::End::Malformed) co_await refuse(stream, 400);
        if (body.end == BodyRead::End::Malformed || body.end == BodyRead::End::Gone) co_return;
        const bool too_large = body.end == BodyRead::End::TooLarge;
        auto text = std::make_shared<std::string>(std::move(body.text));
        request.read_body = [text, too_large](std::size_t limit) -> Expected<std::string, BodyError> {
            if (too_large || text->size() > limit) return Unexpected(BodyError{true, "length limit exceeded"});
            return std::move(*text);
        };
        const bool head_only = request.method == "HEAD";
        HttpResponse response = co_await router_->handle(request);
        if (response.stream) {
            co_await write_stream(stream, response);
            co_return;
        }
        // A body left unread past its limit ends the connection: nothing after it is parsed.
        bool keep = keep_alive && !too_large;
        if (auto connection_header = response.header("connection");
            connection_header && equals_ignore_ascii_case(*connection_header, "close"))
            keep = false;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) keep = false;
        }
        const bool written = co_await write_reply(stream, response, head_only, keep);
        if (!written) co_return;
        if (!keep) {
            co_await linger_close(stream);
            co_return;
        }
    }
}

void HttpEngine::stop() {
    std::vector<std::shared_ptr<Connection>> live;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        for (auto& [id, weak] : open_)
            if (auto connection = weak.lock()) live.push_back(std::move(connection));
    }
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
        error_code ignored;
        self->acceptor_.close(ignored);
    });
    for (auto& connection : live)
        asio::post(connection->stream.get_executor(), [connection] {
            error_code ignored;
            connection->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
            connection->stream.socket().close(ignored);
        });
    live.clear();
    std::unique_lock lock(mutex_);
    ended_.wait_for(lock, kStopWait, [this] { return open_.empty(); });
}

}  // namespace zeph::webcam
