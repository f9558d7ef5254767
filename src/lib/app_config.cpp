#include "lib/app_config.h"

#include <algorithm>
#include <cmath>

namespace zeph::desktop {

AppConfig app_config() {
    AppConfig c;
    c.identifier = std::string(kIdentifier);
    c.product_name = std::string(kProductName);
    c.version = std::string(kVersion);
    WindowSettings main;
    main.label = "main";
    main.url = "index.html";
    main.title = "ZephForge";
    main.width = 1200;
    main.height = 800;
    main.min_width = 800;
    main.min_height = 500;
    // The default theme's background, which the page paints first.
    main.background_color = "#0A0A0F";
    c.windows.push_back(main);
    c.content_security_policy = std::string(kContentSecurityPolicy);
    c.asset_scope = {"$HOME/ZephForge/.zephfiles/**", "$HOME/ZephForge/.screenshots/**"};
    c.dev_url = "http://localhost:1420";
    c.frontend_dist = "../dist";
    return c;
}

framework::Capability main_capability() {
    struct Module {
        const char* name;
        std::vector<const char*> commands;
    };
    const Module modules[] = {
        {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "framework_version"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu", "set_show_menu_on_left_click",
          "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"available_monitors",
          "current_monitor",
          "cursor_position",
          "get_all_windows",
          "inner_position",
          "inner_size",
          "internal_toggle_maximize",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "scale_factor",
          "theme",
          "title"}},
        {"dialog", {"ask", "confirm", "message", "open", "save"}},
        {"notification",
         {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
          "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types", "register_listener",
          "remove_active", "request_permission", "show"}},
        {"shell", {"open"}},
    };
    framework::Capability cap;
    cap.identifier = "default";
    cap.windows = {"main"};
    for (auto& m : modules)
        for (auto* command : m.commands) cap.permissions.push_back(std::string("plugin:") + m.name + "|" + command);
    return cap;
}

namespace {

// Coverage of a pixel by a stroke of half-width `r` along the segment a-b, anti-aliased.
float stroke(float px, float py, float ax, float ay, float bx, float by, float r) {
    float vx = bx - ax, vy = by - ay, wx = px - ax, wy = py - ay;
    float t = std::clamp((wx * vx + wy * vy) / (vx * vx + vy * vy), 0.0f, 1.0f);
    float dx = wx - t * vx, dy = wy - t * vy;
    return std::clamp(r + 0.5f - std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f);
}

}  // namespace

framework::Icon default_window_icon() {
    constexpr int n = 256;
    framework::Icon icon;
    icon.width = icon.height = n;
    icon.rgba.resize(size_t(n) * n * 4);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            float px = x + 0.5f, py = y + 0.5f;
            float r = 13, g = 17, b = 23;                    // near-black
            if (x % 32 == 0 || y % 32 == 0) r = g = b = 30;  // faint grid
            float chevron = std::max(stroke(px, py, 64, 72, 128, 120, 14), stroke(px, py, 128, 120, 64, 168, 14));
            float under = stroke(px, py, 140, 176, 196, 176, 12);
            auto mix = [](float base, float top, float a) { return base + (top - base) * a; };
            r = mix(mix(r, 255, chevron), 45, under);
            g = mix(mix(g, 255, chevron), 212, under);
            b = mix(mix(b, 255, chevron), 191, under);
            auto* p = &icon.rgba[(size_t(y) * n + x) * 4];
            p[0] = static_cast<std::uint8_t>(std::lround(r));
            p[1] = static_cast<std::uint8_t>(std::lround(g));
            p[2] = static_cast<std::uint8_t>(std::lround(b));
            p[3] = 255;
        }
    }
    return icon;
}

Expected<AppContext> build_app_context(EmbeddedAssets assets) {
    if (!assets.find("/index.html")) return fail(ErrorKind::InvalidData, "the embedded front end has no /index.html");
    if (assets.script_hashes.empty()) return fail(ErrorKind::InvalidData, "the embedded front end has no script hash");
    AppContext context;
    context.config = app_config();
    context.assets = std::move(assets);
    context.package = framework::PackageInfo{std::string(kProductName), std::string(kVersion), "zephforge-desktop", "", ""};
    context.default_window_icon = default_window_icon();
    context.capabilities = {main_capability()};
    return context;
}

Expected<AppContext> context_thread_body(EmbeddedAssets assets) { return build_app_context(std::move(assets)); }

}  // namespace zeph::desktop
