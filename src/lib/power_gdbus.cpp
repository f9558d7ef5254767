// Sleep prevention over D-Bus (GDBus, on the GLib main loop).
#include "lib/power.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include "support/log.h"

namespace zeph::desktop {
namespace {

constexpr const char* kWho = "ZephForge";
constexpr const char* kWhy = "Keeping terminal sessions and the companion stream alive";
constexpr int kCallTimeoutMs = 5000;

enum Inhibitor { kLogindInhibitor, kScreenSaverInhibitor };

// One request for both inhibitors; reports once both have answered, failures in a fixed order.
struct Request {
    std::function<void(std::optional<std::string>)> done;
    int waiting = 2;
    std::optional<std::string> failures[2];
};

void settle(Request* request, Inhibitor which, std::optional<std::string> failure) {
    request->failures[which] = std::move(failure);
    if (--request->waiting > 0) return;
    std::optional<std::string> outcome;
    for (auto& f : request->failures)
        if (f) outcome = outcome ? *outcome + "; " + *f : *f;
    auto done = std::move(request->done);
    delete request;
    done(std::move(outcome));
}

std::string take_message(GError* error) {
    if (!error) return "no answer";
    g_dbus_error_strip_remote_error(error);
    std::string message = error->message;
    g_error_free(error);
    return message;
}

// The inhibitors last as long as what holds them: logind's as long as its descriptor is open,
// the screen saver's as long as our bus connection. Both are kept for the life of the process.
void keep(GDBusConnection* bus) { g_object_ref(bus); }

void on_logind_answer(GObject* source, GAsyncResult* result, gpointer data) {
    auto* request = static_cast<Request*>(data);
    GError* error = nullptr;
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &fds, result, &error);
    if (!reply) return settle(request, kLogindInhibitor, "logind sleep:idle inhibitor: " + take_message(error));
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    int fd = fds ? g_unix_fd_list_get(fds, index, &error) : -1;
    if (fds) g_object_unref(fds);
    if (fd < 0) return settle(request, kLogindInhibitor, "logind sleep:idle inhibitor: " + take_message(error));
    settle(request, kLogindInhibitor, std::nullopt);
}

void on_system_bus(GObject*, GAsyncResult* result, gpointer data) {
    auto* request = static_cast<Request*>(data);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (!bus) return settle(request, kLogindInhibitor, "logind sleep:idle inhibitor: " + take_message(error));
    g_dbus_connection_call_with_unix_fd_list(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new("(ssss)", "sleep:idle", kWho, kWhy, "block"), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
        nullptr, nullptr, &on_logind_answer, request);
    g_object_unref(bus);
}

void on_screen_saver_answer(GObject* source, GAsyncResult* result, gpointer data) {
    auto* request = static_cast<Request*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) return settle(request, kScreenSaverInhibitor, "screen saver inhibit: " + take_message(error));
    g_variant_unref(reply);
    keep(G_DBUS_CONNECTION(source));
    settle(request, kScreenSaverInhibitor, std::nullopt);
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
    auto* request = static_cast<Request*>(data);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (!bus) return settle(request, kScreenSaverInhibitor, "screen saver inhibit: " + take_message(error));
    g_dbus_connection_call(bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                           "Inhibit", g_variant_new("(ss)", kWho, kWhy), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                           kCallTimeoutMs, nullptr, &on_screen_saver_answer, request);
    g_object_unref(bus);
}

}  // namespace

void prevent_sleep(std::function<void(std::optional<std::string>)> done) {
    auto* request = new Request{std::move(done)};
    g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, &on_system_bus, request);
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, &on_session_bus, request);
}

void prevent_sleep() {
    prevent_sleep([](std::optional<std::string> failure) {
        if (failure) log_errf("[Power] SetThreadExecutionState failed: {}", *failure);
        else
            log_out("[Power] Sleep prevention active (SetThreadExecutionState)");
    });
}

}  // namespace zeph::desktop
