// The set-up hook of the desktop program: run once on the main thread when the main window
// exists. Slow work goes to tasks that it never waits for, started once the main window's first
// screen is drawn; nothing in it stops the program.
#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "framework/app.h"

namespace zeph::desktop {

inline constexpr const char* kStartupMessage = "ZephForge desktop started (build 2026-05-01a)";
// What the first screen does not need waits for it at most this long.
inline constexpr std::chrono::seconds kFirstScreenWait{3};

Expected<void> setup_app(framework::App& app);

// Reaches the multiplexer daemon (starting it when needed), says how that went and closes the
// connection.
boost::asio::awaitable<void> prespawn_daemon();
// Two seconds after set-up: the start-up line through app_log.
boost::asio::awaitable<void> log_startup(framework::App& app);
// The main window's page gets the microphone and camera without a prompt.
void setup_webview_permissions(framework::WindowHandle& window);

}  // namespace zeph::desktop
