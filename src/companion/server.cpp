#include "companion/server.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "companion/network/registrar.h"
#include "companion/network/zerotier.h"
#include "companion/routes/routes.h"
#include "companion/snapshot_tool.h"
#include "platform/platform.h"
#include "support/log.h"
#include "support/utf8.h"

namespace zeph::webcam {
namespace {

// Requests are short; an idle keep-alive connection holds one of the pool's threads.
constexpr std::size_t kServerThreads = 16;
constexpr time_t kKeepAliveSeconds = 2;
// Above every route's own limit: the router decides, not the library.
constexpr std::size_t kTransportBodyLimit = 64 * 1024 * 1024;
// A body nobody read is drained up to this much, so that the connection stays usable.
constexpr std::size_t kDrainLimit = 32 * 1024 * 1024;
// Where the library's multipart reading is kept away from bodies our router reads itself.
constexpr const char* kRawContentType = "X-Zeph-Content-Type";

bool ipv6_available() {
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

HttpRequest to_request(const httplib::Request& req) {
    HttpRequest out;
    out.method = req.method;
    auto mark = req.target.find('?');
    out.path = req.target.substr(0, mark);
    if (mark != std::string::npos) out.query = req.target.substr(mark + 1);
    if (out.path.empty()) out.path = "/";
    for (const auto& [name, value] : req.headers) {
        if (equals_ignore_case(name, kRawContentType)) continue;
        if (equals_ignore_case(name, "content-type") && req.has_header(kRawContentType))
            out.headers.emplace_back(name, req.get_header_value(kRawContentType));
        else
            out.headers.emplace_back(name, value);
    }
    out.peer_ip = req.remote_addr;
    out.peer_port = static_cast<std::uint16_t>(req.remote_port);
    out.local_ip = req.local_addr;
    out.local_port = static_cast<std::uint16_t>(req.local_port);
    return out;
}

void write_response(const HttpResponse& from, httplib::Response& res) {
    res.status = from.status;
    for (const auto& [name, value] : from.headers)
        if (!from.stream || !equals_ignore_case(name, "content-type")) res.headers.emplace(name, value);
    if (!from.stream) {
        res.body = from.body;
        return;
    }
    auto type = from.header("content-type");
    res.set_chunked_content_provider(type ? std::string(*type) : std::string("application/octet-stream"),
                                     [stream = from.stream](std::size_t, httplib::DataSink& sink) {
                                         BodySink body{[&](std::string_view piece) {
                                                           return sink.is_writable() && sink.write(piece.data(), piece.size());
                                                       },
                                                       [&] { return sink.is_writable(); }};
                                         stream(body);
                                         sink.done();
                                         return true;
                                     });
}

// A request's body through the library's reader, under the route's limit. A request with
// neither a length nor chunked coding has none: the library would wait out its time-out.
struct BodyState {
    const httplib::Request& req;
    const httplib::ContentReader* reader = nullptr;
    bool consumed = false;
    bool whole = true;  // the stream is still in step after what was read

    std::uint64_t length() const { return std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10); }

    bool has_body() const {
        if (!reader) return false;
        if (req.has_header("Content-Length")) return length() > 0;
        return req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
    }

    Expected<std::string, BodyError> read(std::size_t limit) {
        if (consumed || !has_body()) return std::string();
        if (req.has_header("Content-Length") && length() > limit)
            return Unexpected(BodyError{true, "length limit exceeded"});
        consumed = true;
        std::string body;
        std::size_t seen = 0;
        // Past the limit the rest is read and dropped, so that the reply reaches the client.
        whole = (*reader)([&](const char* data, std::size_t n) {
            seen += n;
            if (seen <= limit) body.append(data, n);
            return seen <= kDrainLimit;
        });
        if (seen > limit) return Unexpected(BodyError{true, "length limit exceeded"});
        if (!whole) return Unexpected(BodyError{false, "the body ended early"});
        return body;
    }

    // Reads what nobody wanted; tells whether the connection is still in step.
    bool drain() {
        if (consumed || !has_body()) return whole;
        if (req.has_header("Content-Length") && length() > kDrainLimit) return false;
        consumed = true;
        std::size_t seen = 0;
        return (*reader)([&](const char*, std::size_t n) { return (seen += n) <= kDrainLimit; }) && seen <= kDrainLimit;
    }
};

}  // namespace

struct WebcamServer::Impl {
    httplib::Server http;
    Router router;
    // The health loop's thread and what ends its sleep early.
    std::thread health;
    std::mutex health_mutex;
    std::condition_variable health_wake;
    bool stopping = false;
    std::chrono::milliseconds health_period;

    // Sleeps one health period; false when the server stops meanwhile.
    bool sleep() {
        std::unique_lock lock(health_mutex);
        return !health_wake.wait_for(lock, health_period, [this] { return stopping; });
    }

    Impl(Router r, std::chrono::milliseconds period) : router(std::move(r)), health_period(period) {}

    void serve(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
        auto body = std::make_shared<BodyState>(BodyState{req, reader});
        HttpRequest request = to_request(req);
        request.read_body = [body](std::size_t limit) { return body->read(limit); };
        HttpResponse response = router.handle(request);
        if (!body->drain()) response.set_header("Connection", "close");
        write_response(response, res);
    }

    void mount() {
        http.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
        http.set_keep_alive_timeout(kKeepAliveSeconds);
        http.set_payload_max_length(kTransportBodyLimit);
        // Our own options: SO_REUSEADDR without the library's SO_REUSEPORT, which would let a
        // second server share the port, and one socket for IPv6 and IPv4 alike.
        http.set_socket_options([](socket_t sock) {
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            int no = 0;
            ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);  // fails harmlessly on IPv4
        });
        // The library would read a multipart body itself; ours is read raw by the router.
        http.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
            auto& request = const_cast<httplib::Request&>(req);
            auto type = request.get_header_value("Content-Type");
            if (type.size() >= 10 && equals_ignore_case(std::string_view(type).substr(0, 10), "multipart/")) {
                request.headers.erase("Content-Type");
                request.headers.emplace(kRawContentType, type);
                request.headers.emplace("Content-Type", "application/octet-stream");
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
        const std::string any = ".*";
        auto plain = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res, nullptr); };
        auto with_body = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
            serve(req, res, &reader);
        };
        http.Get(any, plain);
        http.Options(any, plain);
        http.Post(any, with_body);
        http.Put(any, with_body);
        http.Patch(any, with_body);
        http.Delete(any, with_body);
    }
};

// The assistant keeps its history in its file too: it may be large, but not without bound.
constexpr std::size_t kClaudeConfigLimit = 64 * 1024 * 1024;

std::string runtime_file_text(std::uint16_t port, std::string_view token) {
    return Json{{"port", port}, {"token", std::string(token)}}.dump(2);
}

std::optional<std::string> registered_claude_config(const std::optional<std::string>& existing, std::string_view script) {
    Json config = Json::object();
    if (existing) {
        config = Json::parse(*existing, nullptr, false);
        if (config.is_discarded() || !config.is_object()) return std::nullopt;
    }
    const Json entry = {{"args", Json::array({utf8_lossy(script)})}, {"command", "node"}, {"type", "stdio"}};
    auto servers = config.find("mcpServers");
    if (servers == config.end()) {
        config["mcpServers"] = Json::object();
        servers = config.find("mcpServers");
    }
    if (!servers->is_object()) return std::nullopt;
    auto current = servers->find("screencapture");
    if (current != servers->end() && *current == entry) return std::nullopt;
    (*servers)["screencapture"] = entry;
    return config.dump(2, ' ', false, Json::error_handler_t::replace);
}

void write_runtime_info(std::uint16_t port, std::string_view token) {
    auto dir = webcam_dir();
    if (!dir) {
        log_errf("[Webcam Server] Failed to write runtime.json: {}", dir.error().message);
        return;
    }
    // The token is a secret of this user: a private folder and file, replaced whole.
    (void)platform::make_directories(*dir, true);
    ::chmod(dir->c_str(), 0700);
    const auto runtime = *dir / "runtime.json";
    platform::AtomicWriteOptions secret;
    secret.mode = 0600;
    secret.private_parents = true;
    if (auto written = platform::write_file_atomic(runtime, runtime_file_text(port, token), secret); !written)
        log_errf("[Webcam Server] Failed to write runtime.json: {}", written.error().message);
    else
        log_outf("[Webcam Server] Wrote runtime info to {}", runtime.string());

    const auto script = *dir / "mcp-server.js";
    platform::AtomicWriteOptions plain;
    plain.private_parents = true;
    if (auto written = platform::write_file_atomic(script, kSnapshotToolScript, plain); !written)
        log_errf("[Webcam Server] Failed to write mcp-server.js: {}", written.error().message);
    else
        log_outf("[Webcam Server] Deployed MCP server to {}", script.string());

    auto home = platform::home_dir();
    if (!home) return;
    const auto claude = *home / ".claude.json";
    std::error_code ec;
    std::optional<std::string> existing;
    if (platform::fs::exists(platform::fs::symlink_status(claude, ec))) {
        // The assistant's file, or whatever stands in its place: a pipe or a device is never
        // waited on, and is left as it is.
        auto text = platform::read_regular_file(claude, {.max_bytes = kClaudeConfigLimit});
        if (!text) {
            if (text.error().is(ErrorKind::InvalidData)) log_errf("[Webcam Server] Ignoring {}", text.error().message);
            return;
        }
        existing = std::move(*text);
    }
    auto updated = registered_claude_config(existing, script.string());
    if (!updated) return;
    platform::AtomicWriteOptions config;
    config.mode = 0600;
    config.keep_existing_mode = true;
    // A dotfile kept elsewhere and linked in stays linked: its target is what is replaced.
    config.through_links = true;
    if (auto written = platform::write_file_atomic(claude, *updated, config); !written)
        log_errf("[Webcam Server] Failed to update ~/.claude.json: {}", written.error().message);
    else
        log_outf("[Webcam Server] Registered MCP server in {}", claude.string());
}

void remove_runtime_info() {
    auto dir = webcam_dir();
    if (!dir) return;
    std::error_code ec;
    platform::fs::remove(*dir / "runtime.json", ec);
}

namespace {

// Ends the registrar this program holds, if any; nothing else is ended, whoever started it.
void kill_stale_dns_sd(WebcamState& state) {
    // Killed and reaped once out of the lock.
    auto stale = std::exchange(state.inner->lock()->dns_sd_child, std::nullopt);
}

// Every period: a registrar that has ended is replaced, with the address and the ZeroTier
// addresses of now. After a failed restart every pass tries again; a registrar that never ran
// (none installed, or one that ended at once at start-up) is not retried.
void bonjour_health_loop(WebcamState state, WebcamServer::Impl& impl) {
    bool lost = false;
    while (impl.sleep()) {
        std::uint16_t port = 0;
        bool exited = false;
        {
            auto inner = state.inner->lock();
            if (inner->dns_sd_child) {
                if (!inner->dns_sd_child->try_wait()) continue;
                inner->dns_sd_child.reset();
                exited = true;
            } else if (!lost) {
                continue;
            }
            port = inner->port;
        }
        lost = true;
        if (exited) log_out("[Bonjour Health] dns-sd process exited, restarting...");
        const auto ip = platform::local_ip_string();
        const auto zerotier = detect_zerotier_ips();
        kill_stale_dns_sd(state);
        auto child = advertise_bonjour(ip, zerotier, port);
        if (!child) {
            log_err("[Bonjour Health] Failed to restart Bonjour advertisement");
            continue;
        }
        state.inner->lock()->dns_sd_child = std::move(child);
        lost = false;
        log_out("[Bonjour Health] Successfully restarted Bonjour advertisement");
        if (state.app) emit_debug_log(*state.app, fmt::format("Bonjour auto-recovered on {}:{} (dns-sd had exited)", ip, port));
    }
}

boost::asio::awaitable<void> emit_startup_log(std::shared_ptr<CompanionApp> app, std::vector<std::string> messages) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::seconds(2));
    auto [error] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (error) co_return;
    for (const auto& message : messages) emit_debug_log(*app, message);
}

}  // namespace

WebcamServer::WebcamServer(std::unique_ptr<Impl> impl, std::uint16_t port, WebcamState state)
    : impl_(std::move(impl)), port_(port), state_(std::move(state)) {}

WebcamServer::~WebcamServer() { stop(); }

void WebcamServer::wait() {
    if (serving_.joinable()) serving_.join();
}

void WebcamServer::stop() {
    if (!impl_) return;
    {
        std::lock_guard lock(impl_->health_mutex);
        impl_->stopping = true;
    }
    impl_->health_wake.notify_all();
    if (impl_->health.joinable()) impl_->health.join();
    kill_stale_dns_sd(state_);
    impl_->http.stop();
    if (serving_.joinable()) serving_.join();
}

std::unique_ptr<WebcamServer> WebcamServer::start(WebcamState state, boost::asio::any_io_executor executor,
                                                  std::chrono::milliseconds health_period) {
    auto impl = std::make_unique<Impl>(build_router(state, executor), health_period);
    impl->mount();
    const bool dual_stack = ipv6_available();
    const std::string host = dual_stack ? "::" : "0.0.0.0";
    std::uint16_t port = kFirstPort;
    for (;; ++port) {
        if (impl->http.bind_to_port(host, port)) break;
        if (port == kLastPort) {
            log_err("[Webcam Server] Could not find an available port (3002-3011)");
            return nullptr;
        }
        log_outf("[Webcam Server] Port {} in use, trying {}...", port, port + 1);
    }
    state.inner->lock()->port = port;
    const auto ip = platform::local_ip_string();
    if (dual_stack) log_outf("[Webcam Server] Listening on [::]:{} (IPv4+IPv6)", port);
    else log_outf("[Webcam Server] IPv6 is unavailable: listening on 0.0.0.0:{} (IPv4 only)", port);
    log_outf("[Webcam Server] MJPEG: http://{}:{}/stream (token set)", ip, port);
    kill_stale_dns_sd(state);
    const auto zerotier = detect_zerotier_ips();
    auto registrar = advertise_bonjour(ip, zerotier, port);
    const bool advertising = registrar.has_value();
    if (registrar) state.inner->lock()->dns_sd_child = std::move(registrar);
    if (state.app) {
        std::vector<std::string> messages = {fmt::format("Server started on 0.0.0.0:{}", port)};
        if (!zerotier.empty()) messages.push_back("ZeroTier IPs detected: " + join_ips(zerotier, ", "));
        if (advertising) messages.push_back(fmt::format("Bonjour advertising {} on {}:{}", kCompanionServiceType, ip, port));
        boost::asio::co_spawn(executor, emit_startup_log(state.app, std::move(messages)), boost::asio::detached);
    }
    write_runtime_info(port, *state.token);

    std::unique_ptr<WebcamServer> server(new WebcamServer(std::move(impl), port, state));
    server->impl_->health = std::thread([state, raw = server->impl_.get()] { bonjour_health_loop(state, *raw); });
    server->serving_ = std::thread([raw = server->impl_.get()] {
        if (!raw->http.listen_after_bind() && raw->http.is_running())
            log_err("[Webcam Server] Webcam server error: serving stopped");
    });
    return server;
}

void run_webcam_server(WebcamState state, boost::asio::any_io_executor executor) {
    // Bound and announced now, while the caller's runtime is sure to live; served on a thread of
    // its own until the process ends.
    auto server = WebcamServer::start(std::move(state), std::move(executor));
    if (!server) return;
    std::thread([server = std::shared_ptr<WebcamServer>(std::move(server))] { server->wait(); }).detach();
}

}  // namespace zeph::webcam
