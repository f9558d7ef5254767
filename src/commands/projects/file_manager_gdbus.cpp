// The session bus's FileManager1 service where a file manager offers it (it selects the file),
// else xdg-open on the file's folder.
#include "commands/projects/file_manager.h"

#include <memory>

#include <gio/gio.h>

#include "platform/platform.h"
#include "support/log.h"

namespace zeph::commands {
namespace {

constexpr const char* kService = "org.freedesktop.FileManager1";
constexpr int kBusTimeoutMs = 2000;

Expected<void> open_folder(const std::filesystem::path& file) {
    // An absolute path, so the folder can never be read as an option.
    ZEPH_TRY(platform::spawn_detached({"xdg-open", {file.parent_path().string()}, std::nullopt, std::nullopt}));
    return {};
}

// Whether a call to `name` would reach someone: it has an owner now or the bus can start one.
bool bus_has(GDBusConnection* bus, const char* name) {
    auto ask = [&](const char* method, GVariant* args, const char* type) -> GVariant* {
        return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                                           args, G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, nullptr);
    };
    if (GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", name), "(b)")) {
        gboolean has = FALSE;
        g_variant_get(owned, "(b)", &has);
        g_variant_unref(owned);
        if (has) return true;
    }
    GVariant* startable = ask("ListActivatableNames", nullptr, "(as)");
    if (!startable) return false;
    bool found = false;
    GVariantIter* names = nullptr;
    g_variant_get(startable, "(as)", &names);
    const gchar* each = nullptr;
    while (!found && g_variant_iter_next(names, "&s", &each)) found = g_strcmp0(each, name) == 0;
    g_variant_iter_free(names);
    g_variant_unref(startable);
    return found;
}

struct Pending {
    std::filesystem::path file;
};

void on_shown(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) return g_variant_unref(reply);
    log_errf("[reveal] the file manager did not answer ({}); opening the folder", error ? error->message : "no reply");
    if (error) g_error_free(error);
    if (auto opened = open_folder(pending->file); !opened) log_errf("[reveal] xdg-open failed: {}", opened.error().message);
}

}  // namespace

Expected<void> show_in_file_manager(const std::filesystem::path& file) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus || !bus_has(bus, kService)) {
        if (bus) g_object_unref(bus);
        return open_folder(file);
    }
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    if (!uri) {
        g_object_unref(bus);
        return open_folder(file);
    }
    const gchar* uris[] = {uri, nullptr};
    g_dbus_connection_call(bus, kService, "/org/freedesktop/FileManager1", kService, "ShowItems",
                           g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs * 5, nullptr,
                           &on_shown, new Pending{file});
    g_free(uri);
    g_object_unref(bus);
    return {};
}

}  // namespace zeph::commands
