// What the application hands the framework to run: its configuration, the embedded web
// front end, package information, the default window icon and the page's grants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zeph::framework {

// One window the framework creates at start-up.
struct WindowSettings {
    std::string label;
    std::string url;  // a page of the embedded front end, relative to the app origin
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width, min_height;
    std::optional<double> max_width, max_height;
    std::optional<double> x, y;
    bool center = false;
    bool create = true;
    bool visible = true;
    bool focus = true;
    bool focusable = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool shadow = true;
    bool drag_drop_enabled = true;
    bool allow_link_preview = true;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool skip_taskbar = false;
    bool content_protected = false;
    bool incognito = false;
    bool scripts_disabled = false;
    bool use_https_scheme = false;
    bool zoom_hotkeys_enabled = false;
    bool hidden_title = false;
    bool accept_first_mouse = false;
    bool browser_extensions_enabled = false;
    bool disable_input_accessory_view = false;
    // "#RRGGBB": the window's and its webview's colour until the page paints, in place of the
    // toolkit's own grey and the webview's white.
    std::optional<std::string> background_color;
};

struct AppConfig {
    std::string identifier;  // also names the webview's profile folder
    std::string product_name;
    std::string version;
    std::vector<WindowSettings> windows;
    std::string content_security_policy;
    std::vector<std::string> asset_scope;  // patterns: "$HOME/..." with a trailing "/**"
    std::string dev_url;
    std::string frontend_dist;
};

struct PackageInfo {
    std::string name;
    std::string version;
    std::string package_name;
    std::string authors;
    std::string description;
};

// 8-bit RGBA, rows top to bottom.
struct Icon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// The framework commands ("plugin:<module>|<command>") that the pages of the named windows
// may call. Pages only of the app's own origin; the app's own commands are outside it.
struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    std::vector<std::string> permissions;
};

// One file of the built front end, Brotli-compressed.
struct EmbeddedFile {
    std::string_view path;  // from the web root: "/index.html", "/assets/..."
    std::span<const std::uint8_t> compressed;
    std::size_t size = 0;  // decompressed
};

struct EmbeddedAssets {
    std::span<const EmbeddedFile> files;     // sorted by path
    std::vector<std::string> script_hashes;  // "'sha256-<base64>'", for every page's script-src
    std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes;  // inline scripts per page

    const EmbeddedFile* find(std::string_view path) const;
};

struct AppContext {
    AppConfig config;
    EmbeddedAssets assets;
    PackageInfo package;
    Icon default_window_icon;
    std::vector<Capability> capabilities;
    std::string page_settings = "{}";  // a JSON object: the app pages' window.__ZEPH_SETTINGS__
};

}  // namespace zeph::framework
