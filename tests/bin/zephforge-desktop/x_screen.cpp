#include "x_screen.h"

#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zeph::test {
namespace {

Window viewable_window(Display* display, const std::string& title) {
    Window root = 0, parent = 0, found = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        char* name = nullptr;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            XFetchName(display, children[i], &name) && name && title == name)
            found = children[i];
        if (name) XFree(name);
    }
    if (children) XFree(children);
    return found;
}

std::uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    while (!(mask & 1)) {
        mask >>= 1;
        pixel >>= 1;
    }
    return static_cast<std::uint8_t>((pixel & mask) * 255 / mask);
}

}  // namespace

std::string Capture::ppm() const {
    std::string out = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    out.append(rgb.begin(), rgb.end());
    return out;
}

std::optional<Capture> capture_after_map(const std::string& title, std::chrono::milliseconds after,
                                         std::chrono::milliseconds timeout) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Window window = 0;
    while (!(window = viewable_window(display, title)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::optional<Capture> capture;
    XWindowAttributes attributes;
    if (window) std::this_thread::sleep_for(after);
    if (window && XGetWindowAttributes(display, window, &attributes)) {
        if (XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap)) {
            capture.emplace();
            capture->width = image->width;
            capture->height = image->height;
            capture->rgb.reserve(std::size_t(image->width) * image->height * 3);
            for (int y = 0; y < image->height; ++y)
                for (int x = 0; x < image->width; ++x) {
                    unsigned long pixel = XGetPixel(image, x, y);
                    capture->rgb.push_back(channel(pixel, image->red_mask));
                    capture->rgb.push_back(channel(pixel, image->green_mask));
                    capture->rgb.push_back(channel(pixel, image->blue_mask));
                }
            XDestroyImage(image);
        }
    }
    XCloseDisplay(display);
    return capture;
}

}  // namespace zeph::test
