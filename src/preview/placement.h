// Where the preview window goes: beside a new main window, docked to the main window's right
// edge, and the monitor split between the two. Pure arithmetic over what the windows report.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "framework/app.h"

namespace zeph::preview {

using framework::PhysicalRect;
using framework::PhysicalPosition;
using framework::PhysicalSize;

// What could be read of the main window; each read fails or succeeds on its own.
struct MainWindowReads {
    std::optional<PhysicalPosition> outer_position;
    std::optional<PhysicalSize> outer_size;
    std::optional<double> scale_factor;
};

// A new preview window's inner size and position, in logical units.
struct NewWindowGeometry {
    double width = 0;
    double height = 0;
    double x = 0;
    double y = 0;
    bool operator==(const NewWindowGeometry&) const = default;
};

// Without a main window 900 by 700 at (200, 100); else at the main window's right outer edge,
// as tall as it and 40% of its width, at least 500.
NewWindowGeometry new_window_geometry(const std::optional<MainWindowReads>& main);

// The preview's outer position when docked: the main window's right outer edge, less the two
// system border widths (each counted 0 when below 1).
PhysicalPosition docked_position(PhysicalPosition main_position, PhysicalSize main_size, int sizing_border, int padded_border);

// The preview's inner size after the main window was resized: its outer width kept and its outer
// height made the main window's, the frame (outer less inner) taken off both.
PhysicalSize docked_inner_size(PhysicalSize preview_outer, PhysicalSize preview_inner, int main_outer_height);

// The main window on the monitor's left third and the preview on the rest, full height.
std::pair<PhysicalRect, PhysicalRect> split_monitor(PhysicalRect monitor);

// The monitor right of a main window `main_width` wide at its left edge (never less than nothing).
PhysicalRect beside(PhysicalRect monitor, int main_width);

// A logical size in physical pixels: clamped to 0 .. 4,294,967,295 and truncated (not a number: 0).
std::uint32_t to_physical(double logical, double scale);

}  // namespace zeph::preview
