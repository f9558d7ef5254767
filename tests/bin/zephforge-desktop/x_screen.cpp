#include "x_screen.h"

#include <algorithm>

#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zeph::test {
namespace {

// Windows come and go while they are looked at (the program makes and drops helper windows):
// a request about one that has gone is no failure.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// The process that says it owns `window` (_NET_WM_PID), or 0.
long window_pid(Display* display, Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &left, &data) == Success &&
        data) {
        if (items == 1 && format == 32) pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        XFree(data);
    }
    return pid;
}

Window viewable_window(Display* display, const std::string& title, long pid) {
    Window root = 0, parent = 0, found = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        char* name = nullptr;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            XFetchName(display, children[i], &name) && name && title == name &&
            (pid == 0 || window_pid(display, children[i]) == pid))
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

std::optional<Capture> take(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
    XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    Capture capture;
    capture.width = image->width;
    capture.height = image->height;
    capture.rgb.reserve(std::size_t(image->width) * image->height * 3);
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            unsigned long pixel = XGetPixel(image, x, y);
            capture.rgb.push_back(channel(pixel, image->red_mask));
            capture.rgb.push_back(channel(pixel, image->green_mask));
            capture.rgb.push_back(channel(pixel, image->blue_mask));
        }
    XDestroyImage(image);
    return capture;
}

}  // namespace

std::string Capture::ppm() const {
    std::string out = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    out.append(rgb.begin(), rgb.end());
    return out;
}

std::optional<Capture> capture_first_frame(const std::string& title, long pid, std::chrono::milliseconds after,
                                           std::chrono::milliseconds timeout) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    XSetErrorHandler(&ignore_errors);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Window window = 0;
    while (!(window = viewable_window(display, title, pid)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::optional<Capture> capture;
    if (window) std::this_thread::sleep_for(after);
    while (window && !capture && std::chrono::steady_clock::now() < deadline) {
        capture = take(display, window);
        if (capture && std::all_of(capture->rgb.begin(), capture->rgb.end(), [](std::uint8_t v) { return v == 0; })) {
            capture.reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    XCloseDisplay(display);
    return capture;
}

namespace {

// Runs `act` on the viewable top-level window titled `title`, on a display of its own.
template <class F>
bool with_window(const std::string& title, F act) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XSetErrorHandler(&ignore_errors);
    Window window = viewable_window(display, title, 0);
    bool done = window && act(display, window);
    XSync(display, False);
    XCloseDisplay(display);
    return done;
}

}  // namespace

namespace {
constexpr const char* kMarkProperty = "ZEPH_TEST_MARK";
}

bool set_root_mark(const std::string& text) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const Atom property = XInternAtom(display, kMarkProperty, False);
    XChangeProperty(display, DefaultRootWindow(display), property, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

std::optional<std::string> root_mark() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    const Atom property = XInternAtom(display, kMarkProperty, True);
    std::optional<std::string> text;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    if (property != None &&
        XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1024, False, XA_STRING, &type, &format, &items,
                           &left, &data) == Success &&
        type == XA_STRING)
        text = std::string(reinterpret_cast<char*>(data), items);
    if (data) XFree(data);
    XCloseDisplay(display);
    return text;
}

std::optional<ScreenRect> window_rect(const std::string& title) {
    std::optional<ScreenRect> rect;
    with_window(title, [&](Display* display, Window window) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display, window, &a)) return false;
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        rect = ScreenRect{x, y, a.width, a.height};
        return true;
    });
    return rect;
}

bool move_window(const std::string& title, int x, int y) {
    return with_window(title, [&](Display* display, Window window) { return XMoveWindow(display, window, x, y) != 0; });
}

bool resize_window(const std::string& title, int width, int height) {
    return with_window(title, [&](Display* display, Window window) {
        return XResizeWindow(display, window, unsigned(width), unsigned(height)) != 0;
    });
}

std::optional<Capture> capture_screen() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    auto capture = take(display, DefaultRootWindow(display));
    XCloseDisplay(display);
    return capture;
}

ClipboardManager::ClipboardManager() : thread_([this] { serve(); }) {}

ClipboardManager::~ClipboardManager() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    thread_.join();
}

bool ClipboardManager::ready() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return ready_.has_value(); });
    return ready_.value_or(false);
}

std::optional<std::string> ClipboardManager::wait_for_saved(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return saved_.has_value(); });
    return saved_;
}

void ClipboardManager::serve() {
    Display* display = XOpenDisplay(nullptr);
    auto announce = [&](bool ok) {
        std::lock_guard lock(mutex_);
        ready_ = ok;
        changed_.notify_all();
    };
    if (!display) return announce(false);
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    Atom manager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
    Atom save_targets = XInternAtom(display, "SAVE_TARGETS", False);
    Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom kept = XInternAtom(display, "ZEPH_KEPT", False);
    XSetSelectionOwner(display, manager, window, CurrentTime);
    announce(XGetSelectionOwner(display, manager) == window);

    XSelectionRequestEvent saving{};  // the request being answered, while `is_saving`
    bool is_saving = false;
    auto answer = [&](const XSelectionRequestEvent& request, Atom property) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.property = property;
        reply.xselection.time = request.time;
        XSendEvent(display, request.requestor, False, NoEventMask, &reply);
        XFlush(display);
    };
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stop_) break;
        }
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == SelectionRequest) {
                const XSelectionRequestEvent& request = event.xselectionrequest;
                if (request.selection == manager && request.target == save_targets) {
                    // Take the text while its owner still serves it, then say it is saved.
                    saving = request;
                    is_saving = true;
                    XConvertSelection(display, clipboard, utf8, kept, window, CurrentTime);
                    XFlush(display);
                } else {
                    answer(request, None);
                }
            } else if (event.type == SelectionNotify && event.xselection.selection == clipboard && is_saving) {
                std::string text;
                if (event.xselection.property != None) {
                    Atom type = 0;
                    int format = 0;
                    unsigned long items = 0, left = 0;
                    unsigned char* data = nullptr;
                    if (XGetWindowProperty(display, window, kept, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items,
                                           &left, &data) == Success &&
                        data) {
                        text.assign(reinterpret_cast<char*>(data), items * (format / 8));
                        XFree(data);
                    }
                }
                answer(saving, saving.property);
                is_saving = false;
                std::lock_guard lock(mutex_);
                saved_ = text;
                changed_.notify_all();
            }
        }
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        ::poll(&fd, 1, 20);
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
}

}  // namespace zeph::test
