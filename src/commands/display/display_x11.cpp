// The X11 and D-Bus form; a Windows build puts its own beside it.
#include "commands/display/display.h"

#include <gio/gio.h>

#include "framework/command_table.h"
#include "support/blocking.h"

// Last: its macros (None, Status, Bool) would clash with the headers above.
#include <X11/Xlib.h>

namespace zeph::commands {
namespace {

constexpr int kBusTimeoutMs = 2000;

void reset_x_screen_saver() {
    // A connection of our own: the window's belongs to the main loop.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    XForceScreenSaver(display, ScreenSaverReset);
    XSync(display, False);
    XCloseDisplay(display);
}

void poke_session_screen_saver() {
    // A connection for the one call, so that no process-wide bus singleton outlives it.
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) return g_clear_error(&error);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!bus) return g_clear_error(&error);
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                                  "org.freedesktop.ScreenSaver", "SimulateUserActivity", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, nullptr, &error);
    if (reply) g_variant_unref(reply);
    g_clear_error(&error);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
}

}  // namespace

void wake_display() {
    reset_x_screen_saver();
    poke_session_screen_saver();
}

void register_display_commands(framework::CommandRegistry& commands) {
    framework::async_command(commands, "wake_display", [](framework::App&) -> boost::asio::awaitable<void> {
        auto work = [] { wake_display(); };
        co_await run_blocking(std::move(work));
    });
}

}  // namespace zeph::commands
