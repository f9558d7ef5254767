// The companion server's start-up: the first free port of 3002-3011 on [::] (IPv4 clients
// too), the port recorded, the start-up lines, the DNS-SD advertisement, "runtime.json" and the
// snapshot tool's script with its registration in the assistant's ~/.claude.json, the
// registrar's health loop, then serving the router.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "companion/http/router.h"
#include "companion/state/state.h"

namespace zeph::webcam {

inline constexpr std::uint16_t kLastPort = 3011;
// How often the DNS-SD registrar is checked, and replaced when it has ended.
inline constexpr std::chrono::seconds kBonjourHealthPeriod{12};
// The start-up messages reach the front end this long after the server starts.
inline constexpr std::chrono::seconds kStartupLogDelay{2};

// The server's waits; tests shorten them, the program keeps these.
struct ServerTimings {
    std::chrono::milliseconds health_period = kBonjourHealthPeriod;
    std::chrono::milliseconds startup_log_delay = kStartupLogDelay;
    // zerotier-cli's limit and how long a registrar runs before it counts as started; nothing:
    // the program's own.
    std::optional<std::chrono::milliseconds> zerotier_cli_limit;
    std::optional<std::chrono::milliseconds> registrar_settle_time;
};

// "{\n  \"port\": N,\n  \"token\": \"...\"\n}".
std::string runtime_file_text(std::uint16_t port, std::string_view token);
// ~/.claude.json's text with the snapshot tool registered at `script`; nothing when the file
// must stay as it is (not a JSON object, "mcpServers" not an object, or the entry already
// there). `existing` is nothing when there is no file.
std::optional<std::string> registered_claude_config(const std::optional<std::string>& existing, std::string_view script);

// Writes runtime.json (folder 0700, file 0600), the snapshot tool's script, and its
// registration; each step reports on the console and the next runs whatever happened.
void write_runtime_info(std::uint16_t port, std::string_view token);
void remove_runtime_info();

class WebcamServer {
public:
    // Binds the first free port and does the start-up steps; nothing when no port is free.
    // The start-up messages reach the front end `startup_log_delay` later through `executor`,
    // which also runs the session routes' daemon conversations.
    static std::unique_ptr<WebcamServer> start(WebcamState state, boost::asio::any_io_executor executor,
                                               ServerTimings timings = {});
    ~WebcamServer();
    WebcamServer(const WebcamServer&) = delete;
    WebcamServer& operator=(const WebcamServer&) = delete;

    std::uint16_t port() const { return port_; }
    // Connections open now.
    std::size_t connections() const;
    // Stops serving: the listener and every connection closed, their coroutines ended.
    void stop();

    struct Impl;

private:
    WebcamServer(std::unique_ptr<Impl> impl, std::uint16_t port, WebcamState state);
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_;
    WebcamState state_;
};

// The desktop's server task: start() now, then served on the runtime until the process ends.
void run_webcam_server(WebcamState state, boost::asio::any_io_executor executor);

}  // namespace zeph::webcam
