// Keeps the preview window against the main window's right edge: every move of the main window
// moves it along, every resize also gives it the main window's height. Installed as the
// application's window-event hook, it sees every window's events.
#pragma once

#include <atomic>
#include <string>

#include "framework/app.h"

namespace zeph::preview {

inline constexpr const char* kDestroyedLine = "[Cleanup] Window destroyed, child processes will be killed";

// The system's two window border widths that the docked position leaves out: the sizing border
// and its padding. Both are 0 where the frame is the window manager's (X11, Wayland).
struct BorderMetrics {
    int sizing_border = 0;
    int padded_border = 0;
};
BorderMetrics border_metrics();

// The hook. A docking pass that starts while one runs (a placement that raised another event of
// the main window) is dropped, not queued.
void handle_window_event(framework::App& app, const std::string& label, const framework::WindowEvent& event);

// One docking pass over the two windows, as the hook runs it; `busy` guards against re-entry.
void dock_preview(std::atomic<bool>& busy, framework::WindowHandle* main, framework::WindowHandle* preview, bool resized,
                  BorderMetrics metrics);

}  // namespace zeph::preview
