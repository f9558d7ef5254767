#include "framework/plugins.h"

#include <cctype>

#include "framework/policy.h"

namespace zeph::framework::plugins {
namespace {

bool valid_event_name(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
    return true;
}

Expected<std::string, std::string> event_name(const Invocation& inv) {
    auto name = ZEPH_TRY(inv.arg<std::string>("event"));
    if (!valid_event_name(name))
        return command_error("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    return name;
}

// The window a window command is about: its `label` argument, else the caller.
Expected<WindowHandle*, std::string> target_window(const Invocation& inv) {
    auto label = ZEPH_TRY(inv.arg<std::optional<std::string>>("label"));
    std::string name = label.value_or(inv.window);
    WindowHandle* w = inv.app->window(name);
    if (!w) return command_error("window not found");
    return w;
}

Json size_json(PhysicalSize s) { return Json{{"width", s.width}, {"height", s.height}}; }
Json position_json(PhysicalPosition p) { return Json{{"x", p.x}, {"y", p.y}}; }

void add_window_query(CommandRegistry& r, const std::string& name, std::function<Json(WindowHandle&)> query) {
    r.add_sync("plugin:window|" + name, [query](const Invocation& inv) -> CommandResult {
        auto w = ZEPH_TRY(target_window(inv));
        return query(*w);
    });
}

void install_app(App& app) {
    auto& r = app.commands();
    r.add_sync("plugin:app|version", [](const Invocation& inv) -> CommandResult { return inv.app->context().package.version; });
    r.add_sync("plugin:app|name", [](const Invocation& inv) -> CommandResult { return inv.app->context().package.name; });
    r.add_sync("plugin:app|identifier",
               [](const Invocation& inv) -> CommandResult { return inv.app->context().config.identifier; });
    r.add_sync("plugin:app|framework_version", [](const Invocation&) -> CommandResult { return std::string(kFrameworkVersion); });
    // Not installed from a package format the framework knows.
    r.add_sync("plugin:app|bundle_type", [](const Invocation&) -> CommandResult { return nullptr; });
    // Listeners for system events of mobile platforms: accepted, none ever fires here.
    r.add_sync("plugin:app|register_listener", [](const Invocation&) -> CommandResult { return nullptr; });
    r.add_sync("plugin:app|remove_listener", [](const Invocation&) -> CommandResult { return nullptr; });
}

void install_event(App& app) {
    auto& r = app.commands();
    r.add_sync("plugin:event|listen", [](const Invocation& inv) -> CommandResult {
        auto event = ZEPH_TRY(event_name(inv));
        auto handler = ZEPH_TRY(inv.arg<std::uint32_t>("handler"));
        return inv.app->events().listen_page(inv.window, event, handler);
    });
    r.add_sync("plugin:event|unlisten", [](const Invocation& inv) -> CommandResult {
        auto event = ZEPH_TRY(event_name(inv));
        auto id = ZEPH_TRY(inv.arg<std::uint32_t>("eventId"));
        inv.app->events().unlisten_page(inv.window, event, id);
        return nullptr;
    });
    r.add_sync("plugin:event|emit", [](const Invocation& inv) -> CommandResult {
        auto event = ZEPH_TRY(event_name(inv));
        auto payload = inv.args.is_object() && inv.args.contains("payload") ? inv.args["payload"] : Json(nullptr);
        inv.app->events().emit(event, std::move(payload));
        return nullptr;
    });
    r.add_sync("plugin:event|emit_to", [](const Invocation& inv) -> CommandResult {
        auto event = ZEPH_TRY(event_name(inv));
        auto target = ZEPH_TRY(inv.arg<Json>("target"));
        auto payload = inv.args.contains("payload") ? inv.args["payload"] : Json(nullptr);
        std::string label;
        if (target.is_string()) label = target.get<std::string>();
        else if (target.is_object() && target.contains("label") && target["label"].is_string())
            label = target["label"].get<std::string>();
        if (label.empty()) inv.app->events().emit(event, std::move(payload));
        else
            inv.app->events().emit_to(label, event, std::move(payload));
        return nullptr;
    });
}

void install_window(App& app) {
    auto& r = app.commands();
    add_window_query(r, "title", [](WindowHandle& w) { return Json(w.title()); });
    add_window_query(r, "inner_size", [](WindowHandle& w) { return size_json(w.inner_size()); });
    add_window_query(r, "outer_size", [](WindowHandle& w) { return size_json(w.outer_size()); });
    add_window_query(r, "inner_position", [](WindowHandle& w) { return position_json(w.inner_position()); });
    add_window_query(r, "outer_position", [](WindowHandle& w) { return position_json(w.outer_position()); });
    add_window_query(r, "scale_factor", [](WindowHandle& w) { return Json(w.scale_factor()); });
    add_window_query(r, "theme", [](WindowHandle& w) { return Json(w.theme()); });
    const std::pair<const char*, bool WindowFlags::*> flags[] = {
        {"is_visible", &WindowFlags::visible},         {"is_focused", &WindowFlags::focused},
        {"is_maximized", &WindowFlags::maximized},     {"is_minimized", &WindowFlags::minimized},
        {"is_fullscreen", &WindowFlags::fullscreen},   {"is_resizable", &WindowFlags::resizable},
        {"is_decorated", &WindowFlags::decorated},     {"is_always_on_top", &WindowFlags::always_on_top},
        {"is_closable", &WindowFlags::closable},       {"is_maximizable", &WindowFlags::maximizable},
        {"is_minimizable", &WindowFlags::minimizable}, {"is_enabled", &WindowFlags::enabled},
    };
    for (const auto& flag : flags) {
        bool WindowFlags::*member = flag.second;
        add_window_query(r, flag.first, [member](WindowHandle& w) { return Json(w.flags().*member); });
    }
    r.add_sync("plugin:window|get_all_windows", [](const Invocation& inv) -> CommandResult { return inv.app->window_labels(); });
    r.add_sync("plugin:window|internal_toggle_maximize", [](const Invocation& inv) -> CommandResult {
        auto w = ZEPH_TRY(target_window(inv));
        if (w->flags().resizable) w->toggle_maximize();
        return nullptr;
    });
    // What the page may not do (set_title, set_size, close, ...) has no handler at all, so
    // even a widened grant could not reach it.
}

MessageDialog::Buttons buttons_of(const std::string& name) {
    if (name == "OkCancel") return MessageDialog::Buttons::OkCancel;
    if (name == "YesNo") return MessageDialog::Buttons::YesNo;
    return MessageDialog::Buttons::Ok;
}

void add_message(CommandRegistry& r, const std::string& name, MessageDialog::Buttons fixed, bool answer_bool) {
    r.add_deferred("plugin:dialog|" + name, [fixed, answer_bool, name](Invocation inv, Responder respond) {
        MessageDialog d;
        d.buttons = fixed;
        auto message = inv.arg<std::string>("message");
        if (!message) return respond(Unexpected<std::string>(message.error()));
        d.message = *message;
        if (auto t = inv.arg<std::optional<std::string>>("title"); t && *t) d.title = **t;
        if (auto k = inv.arg<std::optional<std::string>>("kind"); k && *k) d.kind = **k;
        if (name == "message")
            if (auto b = inv.arg<std::optional<std::string>>("buttons"); b && *b) d.buttons = buttons_of(**b);
        inv.app->backend().message_dialog(inv.window, d, [respond, answer_bool](bool accepted) {
            respond(answer_bool ? Json(accepted) : Json(accepted ? "Ok" : "Cancel"));
        });
    });
}

}  // namespace

void install_core(App& app) {
    install_app(app);
    install_event(app);
    install_window(app);
}

Plugin shell() {
    return Plugin{"shell", [](App& app) {
                      app.commands().add_sync("plugin:shell|open", [](const Invocation& inv) -> CommandResult {
                          auto path = ZEPH_TRY(inv.arg<std::string>("path"));
                          // `with` would name a program to run; the page may not choose programs, so the
                          // system's default handler always opens the address.
                          ZEPH_TRY(inv.arg<std::optional<std::string>>("with"));
                          if (!shell_open_allowed(path)) return command_error("Not allowed to open path " + path);
                          if (auto opened = inv.app->backend().open_external(path); !opened)
                              return command_error(opened.error().message);
                          return nullptr;
                      });
                  }};
}

Plugin dialog() {
    return Plugin{
        "dialog", [](App& app) {
            auto& r = app.commands();
            auto file = [](bool save) {
                return [save](Invocation inv, Responder respond) {
                    if (inv.raw)
                        return respond(command_error(invalid_args(inv.command, "options", "the call carried raw bytes")));
                    Json opts = inv.args.is_object() && inv.args.contains("options") && inv.args["options"].is_object()
                                    ? inv.args["options"]
                                    : Json::object();
                    auto done = [respond](CommandResult result) { respond(std::move(result)); };
                    if (save) inv.app->backend().save_dialog(inv.window, opts, done);
                    else
                        inv.app->backend().open_dialog(inv.window, opts, done);
                };
            };
            r.add_deferred("plugin:dialog|open", file(false));
            r.add_deferred("plugin:dialog|save", file(true));
            add_message(r, "message", MessageDialog::Buttons::Ok, false);
            add_message(r, "ask", MessageDialog::Buttons::YesNo, true);
            add_message(r, "confirm", MessageDialog::Buttons::OkCancel, true);
        }};
}

Plugin notification() {
    return Plugin{
        "notification", [](App& app) {
            auto& r = app.commands();
            r.add_sync("plugin:notification|is_permission_granted", [](const Invocation&) -> CommandResult { return true; });
            r.add_sync("plugin:notification|request_permission", [](const Invocation&) -> CommandResult { return "granted"; });
            r.add_sync("plugin:notification|permission_state", [](const Invocation&) -> CommandResult { return "granted"; });
            auto show = [](const Invocation& inv) -> CommandResult {
                auto options = ZEPH_TRY(inv.arg<Json>("options"));
                auto text = [&](const char* key) {
                    return options.is_object() && options.contains(key) && options[key].is_string()
                               ? options[key].get<std::string>()
                               : std::string();
                };
                if (auto shown = inv.app->backend().notify(text("title"), text("body")); !shown)
                    return command_error(shown.error().message);
                return nullptr;
            };
            r.add_sync("plugin:notification|notify", show);
            r.add_sync("plugin:notification|show", show);
        }};
}

}  // namespace zeph::framework::plugins
