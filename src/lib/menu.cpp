#include "lib/menu.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace zeph::desktop {
namespace {

using framework::MenuEntry;
using framework::MenuItem;
using framework::PredefinedItem;

constexpr const char* kTtsOff = "Read Responses Aloud (Off)";
constexpr const char* kTtsOn = "Read Responses Aloud (On)";

MenuEntry item(const char* id, const char* text, const char* accelerator = "") {
    return MenuEntry::of(std::make_shared<MenuItem>(id, text, accelerator));
}

MenuEntry choices(const char* title, std::vector<std::pair<const char*, const char*>> items) {
    std::vector<MenuEntry> entries;
    for (auto& [id, text] : items) entries.push_back(item(id, text));
    return MenuEntry::submenu(title, std::move(entries));
}

struct LogicalSize {
    int width;
    int height;
};

LogicalSize screen_size(std::string_view preset) {
    if (preset == "hd") return {1280, 720};
    if (preset == "fhd") return {1920, 1080};
    if (preset == "qhd") return {2560, 1440};
    return {1200, 800};
}

void apply_screen_size(framework::App& app, std::string_view preset) {
    framework::WindowHandle* main = app.window("main");
    if (!main) return;
    const LogicalSize size = screen_size(preset);
    const double scale = main->scale_factor();
    main->set_inner_size({static_cast<int>(std::lround(size.width * scale)), static_cast<int>(std::lround(size.height * scale))});
    main->center();
}

void flip_tts_item(framework::App& app) {
    auto* state = app.states().try_get<TtsMenuState>();
    if (!state) return;
    std::lock_guard lock(state->lock);
    if (!state->item) return;
    bool off = state->item->text().find("Off") != std::string::npos;
    state->item->set_text(off ? kTtsOn : kTtsOff);
}

}  // namespace

framework::Menu build_app_menu(framework::App& app) {
    const std::string& product = app.context().config.product_name;
    framework::Menu menu;
    menu.submenus.push_back(MenuEntry::submenu(
        product, {MenuEntry::of(PredefinedItem::About), MenuEntry::separator(), MenuEntry::of(PredefinedItem::Quit)}));
    menu.submenus.push_back(MenuEntry::submenu(
        "Edit", {MenuEntry::of(PredefinedItem::Undo), MenuEntry::of(PredefinedItem::Redo), MenuEntry::separator(),
                 MenuEntry::of(PredefinedItem::Cut), MenuEntry::of(PredefinedItem::Copy), MenuEntry::of(PredefinedItem::Paste),
                 MenuEntry::of(PredefinedItem::SelectAll)}));

    std::vector<MenuEntry> view{MenuEntry::of(PredefinedItem::Fullscreen), MenuEntry::separator()};
    view.push_back(choices("Font Family", {{"font-family-default", "Theme Default"},
                                           {"font-family-fira-code", "Fira Code"},
                                           {"font-family-jetbrains-mono", "JetBrains Mono"},
                                           {"font-family-press-start-2p", "Press Start 2P"}}));
    view.push_back(choices("Font Size", {{"font-size-xsmall", "XSmall"},
                                         {"font-size-small", "Small"},
                                         {"font-size-medium", "Medium"},
                                         {"font-size-large", "Large"}}));
    view.push_back(choices("Line Height", {{"line-height-normal", "Normal (1.2)"},
                                           {"line-height-relaxed", "Relaxed (1.4)"},
                                           {"line-height-spacious", "Spacious (1.6)"}}));
    view.push_back(choices("Theme", {{"theme-zeph-dark", "Zeph Dark"},
                                     {"theme-light", "Light"},
                                     {"theme-midnight", "Midnight"},
                                     {"theme-retro", "Retro"},
                                     {"theme-solarized", "Solarized"},
                                     {"theme-kids", "Kids"}}));
    view.push_back(choices("Screen Size", {{"screen-size-default", "Default (1200 x 800)"},
                                           {"screen-size-hd", "HD (1280 x 720)"},
                                           {"screen-size-fhd", "Full HD (1920 x 1080)"},
                                           {"screen-size-qhd", "QHD (2560 x 1440)"}}));
    view.push_back(MenuEntry::separator());
    view.push_back(item("show-device-info", "Device Info", "CmdOrCtrl+Shift+I"));
    view.push_back(MenuEntry::separator());
    auto tts = std::make_shared<MenuItem>("toggle-tts", kTtsOff);
    app.states().manage<TtsMenuState>(tts);
    view.push_back(MenuEntry::of(tts));
    menu.submenus.push_back(MenuEntry::submenu("View", std::move(view)));

    menu.submenus.push_back(MenuEntry::submenu(
        "Window", {MenuEntry::of(PredefinedItem::Minimize), MenuEntry::separator(), MenuEntry::of(PredefinedItem::CloseWindow)}));
    menu.submenus.push_back(MenuEntry::submenu(
        "Help", {item("show-api-docs", "API Documentation", "CmdOrCtrl+Shift+A"), item("show-api-test", "API Test Suite")}));
    return menu;
}

void handle_menu_action(framework::App& app, std::string_view id) {
    auto& events = app.events();
    const std::pair<std::string_view, const char*> prefixes[] = {
        {"font-size-", "set-font-size"},
        {"line-height-", "set-line-height"},
        {"font-family-", "set-font-family"},
        {"theme-", "set-theme"},
    };
    for (auto& [prefix, event] : prefixes)
        if (id.starts_with(prefix)) return events.emit(event, std::string(id.substr(prefix.size())));
    if (constexpr std::string_view screen = "screen-size-"; id.starts_with(screen))
        return apply_screen_size(app, id.substr(screen.size()));

    framework::WindowHandle* main = app.window("main");
    if (id == "app-quit") {
        app.exit(0);
    } else if (id == "toggle-tts") {
        events.emit("toggle-tts", nullptr);
        flip_tts_item(app);
    } else if (id == "window-close") {
        if (main) main->close();
    } else if (id == "show-api-docs") {
        events.emit("show-api-panel", "docs");
    } else if (id == "show-api-test") {
        events.emit("show-api-panel", "test");
    } else if (id == "window-minimize") {
        if (main) main->minimize();
    } else if (id == "show-device-info") {
        events.emit("show-device-info", nullptr);
    } else if (id == "toggle-fullscreen") {
        if (main) main->set_fullscreen(!main->flags().fullscreen);
    }
}

void on_menu_action_event(framework::App& app, const framework::Json& payload) {
    if (payload.is_string()) handle_menu_action(app, payload.get<std::string>());
}

}  // namespace zeph::desktop
