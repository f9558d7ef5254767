// The preview window (label "preview"): a second top-level window, owned by the main window,
// whose own document is the local page of page.h with the requested address in its frame;
// and the eight preview_* commands over it.
#pragma once

#include <string>

#include "framework/app.h"
#include "support/expected.h"

namespace zeph::preview {

inline constexpr const char* kPreviewLabel = "preview";
inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kPreviewTitle = "ZephForge Preview";
inline constexpr const char* kPageFileName = "zephforge-preview.html";

// Shows `url` in the preview window: a fresh load of the frame in the window there is, or a new
// window at the main window's right edge. Main thread.
Expected<void> open_preview(framework::App& app, const std::string& url);

// Makes the main window the preview's owner; nothing when there is no main window.
void set_preview_owner(framework::App& app, framework::WindowHandle& preview);

// One placement of a window, outer rectangle in physical pixels: above other windows, shown
// and not activated.
void place_window_topmost(framework::WindowHandle& window, int x, int y, int width, int height);

void register_preview_commands(framework::CommandRegistry& commands);

}  // namespace zeph::preview
