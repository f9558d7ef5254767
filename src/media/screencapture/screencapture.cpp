#include "media/screencapture/screencapture.h"

#include <cmath>

namespace zeph::webcam {

bool is_capturable(const WindowFacts& facts) {
    return facts.viewable && !facts.hidden && !facts.tool && !facts.title.empty() && facts.width >= 100 && facts.height >= 100 &&
           facts.title != "ZephForge";
}

int jpeg_quality(double quality) {
    if (!(quality >= 0)) quality = 0;  // NaN too
    if (quality > 1) quality = 1;
    return static_cast<int>(std::lround(quality * 100));
}

}  // namespace zeph::webcam
