// The desktop program's built-in configuration: there is no configuration file on disk.
#pragma once

#include "framework/context.h"
#include "support/expected.h"

namespace zeph::desktop {

using framework::AppConfig;
using framework::AppContext;
using framework::EmbeddedAssets;
using framework::WindowSettings;

inline constexpr std::string_view kIdentifier = "com.zephforge.desktop";
inline constexpr std::string_view kProductName = "ZephForge";
inline constexpr std::string_view kVersion = "0.1.126";

// The page's policy; the script hashes of the embedded build are added to script-src.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval' http://localhost:* http://127.0.0.1:*; "
    "style-src 'self' 'unsafe-inline' http://localhost:* http://127.0.0.1:*; img-src * asset: https://asset.localhost "
    "data: blob:; connect-src * ws: wss:; frame-src *; font-src 'self' data: http://localhost:* http://127.0.0.1:*";

AppConfig app_config();

// The framework commands the main window's page may call.
framework::Capability main_capability();

// 256 x 256 RGBA: a white ">" above a teal underscore on a near-black square with a faint grid.
framework::Icon default_window_icon();

// The whole context. Fails only on a front-end build without its page or script hash.
Expected<AppContext> build_app_context(EmbeddedAssets assets);

// The body of the start-up thread that builds the context.
Expected<AppContext> context_thread_body(EmbeddedAssets assets);

}  // namespace zeph::desktop
