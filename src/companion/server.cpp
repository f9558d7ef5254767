#include "companion/server.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "companion/http/engine.h"
#include "companion/network/registrar.h"
#include "companion/network/zerotier.h"
#include "companion/routes/routes.h"
#include "companion/snapshot_tool.h"
#include "platform/platform.h"
#include "support/log.h"
#include "support/utf8.h"

namespace zeph::webcam {
namespace {

bool ipv6_available() {
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace

struct WebcamServer::Impl {
    std::shared_ptr<HttpEngine> engine;
    // The health loop's thread and what ends its sleep early.
    std::thread health;
    std::mutex health_mutex;
    std::condition_variable health_wake;
    bool stopping = false;
    ServerTimings timings;

    // Sleeps one health period; false when the server stops meanwhile.
    bool sleep() {
        std::unique_lock lock(health_mutex);
        return !health_wake.wait_for(lock, timings.health_period, [this] { return stopping; });
    }

    explicit Impl(ServerTimings t) : timings(t) {}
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
        const auto zerotier = detect_zerotier_ips(impl.timings.zerotier_cli_limit.value_or(kZeroTierCliLimit));
        kill_stale_dns_sd(state);
        auto child = advertise_bonjour(ip, zerotier, port, system_registrar(),
                                       impl.timings.registrar_settle_time.value_or(kRegistrarSettleTime));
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

boost::asio::awaitable<void> emit_startup_log(std::shared_ptr<CompanionApp> app, std::vector<std::string> messages,
                                              std::chrono::milliseconds delay) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
    auto [error] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (error) co_return;
    for (const auto& message : messages) emit_debug_log(*app, message);
}

}  // namespace

WebcamServer::WebcamServer(std::unique_ptr<Impl> impl, std::uint16_t port, WebcamState state)
    : impl_(std::move(impl)), port_(port), state_(std::move(state)) {}

WebcamServer::~WebcamServer() { stop(); }

std::size_t WebcamServer::connections() const { return impl_ && impl_->engine ? impl_->engine->connections() : 0; }

void WebcamServer::stop() {
    if (!impl_) return;
    {
        std::lock_guard lock(impl_->health_mutex);
        impl_->stopping = true;
    }
    impl_->health_wake.notify_all();
    if (impl_->health.joinable()) impl_->health.join();
    kill_stale_dns_sd(state_);
    if (impl_->engine) impl_->engine->stop();
    impl_.reset();
}

std::unique_ptr<WebcamServer> WebcamServer::start(WebcamState state, boost::asio::any_io_executor executor,
                                                  ServerTimings timings) {
    auto router = std::make_shared<const Router>(build_router(state, executor));
    auto impl = std::make_unique<Impl>(timings);
    const bool dual_stack = ipv6_available();
    std::uint16_t port = kFirstPort;
    for (;; ++port) {
        if (auto engine = HttpEngine::listen(executor, port, dual_stack, router)) {
            impl->engine = std::move(*engine);
            break;
        }
        if (port == kLastPort) {
            log_err("[Webcam Server] Could not find an available port (3002-3011)");
            return nullptr;
        }
        log_outf("[Webcam Server] Port {} in use, trying {}...", port, port + 1);
    }
    state.inner->lock()->port = port;
    const auto ip = platform::local_ip_string();
    if (dual_stack) log_outf("[Webcam Server] Listening on [::]:{} (IPv4+IPv6)", port);
    else
        log_outf("[Webcam Server] IPv6 is unavailable: listening on 0.0.0.0:{} (IPv4 only)", port);
    log_outf("[Webcam Server] MJPEG: http://{}:{}/stream (token set)", ip, port);
    kill_stale_dns_sd(state);
    const auto zerotier = detect_zerotier_ips(timings.zerotier_cli_limit.value_or(kZeroTierCliLimit));
    auto registrar = advertise_bonjour(ip, zerotier, port, system_registrar(),
                                       timings.registrar_settle_time.value_or(kRegistrarSettleTime));
    const bool advertising = registrar.has_value();
    if (registrar) state.inner->lock()->dns_sd_child = std::move(registrar);
    if (state.app) {
        std::vector<std::string> messages = {fmt::format("Server started on 0.0.0.0:{}", port)};
        if (!zerotier.empty()) messages.push_back("ZeroTier IPs detected: " + join_ips(zerotier, ", "));
        if (advertising) messages.push_back(fmt::format("Bonjour advertising {} on {}:{}", kCompanionServiceType, ip, port));
        boost::asio::co_spawn(executor, emit_startup_log(state.app, std::move(messages), timings.startup_log_delay),
                              boost::asio::detached);
    }
    write_runtime_info(port, *state.token);

    std::unique_ptr<WebcamServer> server(new WebcamServer(std::move(impl), port, state));
    server->impl_->health = std::thread([state, raw = server->impl_.get()] { bonjour_health_loop(state, *raw); });
    server->impl_->engine->start();
    return server;
}

void run_webcam_server(WebcamState state, boost::asio::any_io_executor executor) {
    // Bound and announced now; served on the runtime's coroutines until the process ends.
    auto server = WebcamServer::start(std::move(state), std::move(executor));
    // Kept where the leak checker can still reach it: it is never stopped, not lost.
    static auto* running = new std::vector<std::unique_ptr<WebcamServer>>();
    if (server) running->push_back(std::move(server));
}

}  // namespace zeph::webcam
