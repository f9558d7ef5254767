#include "preview/placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zeph::preview {
namespace {

std::uint32_t clamp_u32(double value) {
    if (std::isnan(value) || value <= 0) return 0;
    if (value >= double(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

// The framework takes sizes as int: a size beyond that is as large as it can say.
int to_int(std::uint32_t value) { return int(std::min<std::uint32_t>(value, std::numeric_limits<int>::max())); }

}  // namespace

NewWindowGeometry new_window_geometry(const std::optional<MainWindowReads>& main) {
    if (!main) return {900, 700, 200, 100};
    PhysicalPosition p = main->outer_position.value_or(PhysicalPosition{100, 100});
    PhysicalSize s = main->outer_size.value_or(PhysicalSize{1200, 800});
    double scale = main->scale_factor.value_or(1.0);
    double width = double(s.width) / scale * 0.4;
    // std::max would keep a NaN that came first.
    if (!(width >= 500)) width = 500;
    return {width, double(s.height) / scale, (double(p.x) + double(s.width)) / scale, double(p.y) / scale};
}

PhysicalPosition docked_position(PhysicalPosition main_position, PhysicalSize main_size, int sizing_border, int padded_border) {
    long border = std::max(sizing_border, 0) + std::max(padded_border, 0);
    long x = long(main_position.x) + main_size.width - 2 * border;
    return {int(std::clamp<long>(x, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())), main_position.y};
}

PhysicalSize docked_inner_size(PhysicalSize preview_outer, PhysicalSize preview_inner, int main_outer_height) {
    double frame_width = std::max(0, preview_outer.width - preview_inner.width);
    double frame_height = std::max(0, preview_outer.height - preview_inner.height);
    return {to_int(clamp_u32(double(preview_outer.width) - frame_width)),
            to_int(clamp_u32(double(main_outer_height) - frame_height))};
}

std::pair<PhysicalRect, PhysicalRect> split_monitor(PhysicalRect monitor) {
    int width = std::max(monitor.width, 0);
    int height = std::max(monitor.height, 0);
    int third = width / 3;
    return {PhysicalRect{monitor.x, monitor.y, third, height}, PhysicalRect{monitor.x + third, monitor.y, width - third, height}};
}

PhysicalRect beside(PhysicalRect monitor, int main_width) {
    int width = std::max(monitor.width, 0);
    int taken = std::clamp(main_width, 0, width);
    return {monitor.x + taken, monitor.y, width - taken, std::max(monitor.height, 0)};
}

std::uint32_t to_physical(double logical, double scale) { return clamp_u32(logical * scale); }

}  // namespace zeph::preview
