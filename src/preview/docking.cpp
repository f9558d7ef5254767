#include "preview/docking.h"

#include "preview/placement.h"
#include "preview/window.h"
#include "support/log.h"

namespace zeph::preview {
namespace {

std::atomic<bool> docking_busy{false};

}  // namespace

BorderMetrics border_metrics() { return {}; }

void dock_preview(std::atomic<bool>& busy, framework::WindowHandle* main, framework::WindowHandle* preview, bool resized,
                  BorderMetrics metrics) {
    if (busy.exchange(true)) return;
    if (main && preview) {
        // Read once, before the preview is touched.
        auto position = main->outer_position();
        auto size = main->outer_size();
        preview->set_outer_position(docked_position(position, size, metrics.sizing_border, metrics.padded_border));
        if (resized) preview->set_inner_size(docked_inner_size(preview->outer_size(), preview->inner_size(), size.height));
    }
    busy.store(false);
}

void handle_window_event(framework::App& app, const std::string& label, const framework::WindowEvent& event) {
    using Kind = framework::WindowEvent::Kind;
    if (event.kind == Kind::Destroyed) return log_out(kDestroyedLine);
    if (label != kMainLabel || (event.kind != Kind::Moved && event.kind != Kind::Resized)) return;
    dock_preview(docking_busy, app.window(kMainLabel), app.window(kPreviewLabel), event.kind == Kind::Resized, border_metrics());
}

}  // namespace zeph::preview
