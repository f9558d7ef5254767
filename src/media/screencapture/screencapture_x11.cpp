// X11: the window manager's client list (else the root's children), and grabs through the
// Composite extension's named pixmap, else the window's own image. X errors come back as values.
#include <cstdlib>
#include <cstring>
#include <utility>

#include <turbojpeg.h>
#include <xcb/composite.h>
#include <xcb/xcb.h>

#include "media/screencapture/screencapture.h"
#include "support/utf8.h"

namespace zeph::webcam {
namespace {

template <class T>
struct Reply {
    T* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    Reply() = default;
    Reply(Reply&& o) noexcept : reply(std::exchange(o.reply, nullptr)), error(std::exchange(o.error, nullptr)) {}
    Reply& operator=(Reply&&) = delete;
    ~Reply() {
        std::free(reply);
        std::free(error);
    }
    explicit operator bool() const { return reply && !error; }
    T* operator->() const { return reply; }
};

struct Connection {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;

    static Expected<Connection> open() {
        int screen_number = 0;
        Connection out;
        out.c = xcb_connect(nullptr, &screen_number);
        if (xcb_connection_has_error(out.c)) return fail(ErrorKind::NotFound, "cannot open the X display");
        auto it = xcb_setup_roots_iterator(xcb_get_setup(out.c));
        for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
        if (!it.rem) return fail(ErrorKind::NotFound, "the X display has no such screen");
        out.root = it.data->root;
        return out;
    }
    Connection() = default;
    Connection(Connection&& o) noexcept : c(std::exchange(o.c, nullptr)), root(o.root) {}
    Connection& operator=(Connection&& o) noexcept {
        if (this != &o) {
            close();
            c = std::exchange(o.c, nullptr);
            root = o.root;
        }
        return *this;
    }
    ~Connection() { close(); }
    void close() {
        if (c) xcb_disconnect(std::exchange(c, nullptr));
    }

    xcb_atom_t atom(const char* name) const {
        Reply<xcb_intern_atom_reply_t> r;
        r.reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), &r.error);
        return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }

    // A property's items of `format` bits; nothing when it is absent.
    template <class Item>
    std::optional<std::vector<Item>> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) const {
        if (name == XCB_ATOM_NONE) return std::nullopt;
        Reply<xcb_get_property_reply_t> r;
        r.reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 1 << 20), &r.error);
        if (!r || r->type == XCB_ATOM_NONE || r->format != sizeof(Item) * 8) return std::nullopt;
        const auto* data = static_cast<const Item*>(xcb_get_property_value(r.reply));
        return std::vector<Item>(data, data + xcb_get_property_value_length(r.reply) / sizeof(Item));
    }
};

struct Atoms {
    xcb_atom_t client_list, wm_state, wm_state_hidden, window_type, utility, dock, toolbar, net_wm_name, utf8, icccm_state;
    explicit Atoms(const Connection& x)
        : client_list(x.atom("_NET_CLIENT_LIST")),
          wm_state(x.atom("_NET_WM_STATE")),
          wm_state_hidden(x.atom("_NET_WM_STATE_HIDDEN")),
          window_type(x.atom("_NET_WM_WINDOW_TYPE")),
          utility(x.atom("_NET_WM_WINDOW_TYPE_UTILITY")),
          dock(x.atom("_NET_WM_WINDOW_TYPE_DOCK")),
          toolbar(x.atom("_NET_WM_WINDOW_TYPE_TOOLBAR")),
          net_wm_name(x.atom("_NET_WM_NAME")),
          utf8(x.atom("UTF8_STRING")),
          icccm_state(x.atom("WM_STATE")) {}
};

bool contains(const std::optional<std::vector<std::uint32_t>>& items, xcb_atom_t atom) {
    if (!items || atom == XCB_ATOM_NONE) return false;
    for (auto item : *items)
        if (item == atom) return true;
    return false;
}

std::string title_of(const Connection& x, const Atoms& atoms, xcb_window_t window) {
    if (auto name = x.property<char>(window, atoms.net_wm_name, atoms.utf8); name && !name->empty())
        return utf8_lossy(std::string_view(name->data(), name->size()));
    if (auto name = x.property<char>(window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY))
        return utf8_lossy(std::string_view(name->data(), name->size()));
    return {};
}

std::optional<WindowInfo> describe(const Connection& x, const Atoms& atoms, xcb_window_t window) {
    Reply<xcb_get_window_attributes_reply_t> attributes;
    attributes.reply = xcb_get_window_attributes_reply(x.c, xcb_get_window_attributes(x.c, window), &attributes.error);
    Reply<xcb_get_geometry_reply_t> geometry;
    geometry.reply = xcb_get_geometry_reply(x.c, xcb_get_geometry(x.c, window), &geometry.error);
    if (!attributes || !geometry) return std::nullopt;
    WindowFacts facts;
    facts.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    auto state = x.property<std::uint32_t>(window, atoms.wm_state, XCB_ATOM_ATOM);
    auto icccm = x.property<std::uint32_t>(window, atoms.icccm_state, atoms.icccm_state);
    facts.hidden = contains(state, atoms.wm_state_hidden) || (icccm && !icccm->empty() && (*icccm)[0] == 3);
    auto type = x.property<std::uint32_t>(window, atoms.window_type, XCB_ATOM_ATOM);
    facts.tool = attributes->override_redirect || contains(type, atoms.utility) || contains(type, atoms.dock) ||
                 contains(type, atoms.toolbar);
    facts.width = geometry->width;
    facts.height = geometry->height;
    if (!facts.viewable || facts.tool || facts.hidden) return std::nullopt;
    facts.title = title_of(x, atoms, window);
    if (!is_capturable(facts)) return std::nullopt;
    Reply<xcb_translate_coordinates_reply_t> at;
    at.reply = xcb_translate_coordinates_reply(x.c, xcb_translate_coordinates(x.c, window, x.root, 0, 0), &at.error);
    if (!at) return std::nullopt;
    return WindowInfo{window, std::move(facts.title), at->dst_x, at->dst_y, facts.width, facts.height};
}

}  // namespace

Expected<std::vector<WindowInfo>> list_windows() {
    auto x = Connection::open();
    if (!x) return fail(x.error());
    Atoms atoms(*x);
    auto windows = x->property<std::uint32_t>(x->root, atoms.client_list, XCB_ATOM_WINDOW);
    if (!windows) {
        Reply<xcb_query_tree_reply_t> tree;
        tree.reply = xcb_query_tree_reply(x->c, xcb_query_tree(x->c, x->root), &tree.error);
        if (!tree) return fail(ErrorKind::Other, "cannot read the window tree");
        const auto* children = xcb_query_tree_children(tree.reply);
        windows.emplace(children, children + xcb_query_tree_children_length(tree.reply));
    }
    std::vector<WindowInfo> out;
    for (auto window : *windows)
        if (auto info = describe(*x, atoms, window)) out.push_back(std::move(*info));
    return out;
}

struct WindowGrabber::Impl {
    Connection x;
    bool composite = false;
    tjhandle jpeg = nullptr;

    ~Impl() {
        if (jpeg) tjDestroy(jpeg);
    }

    // The window's pixels through a named pixmap of its redirected contents (unaffected by
    // what covers it), else from the window itself.
    Reply<xcb_get_image_reply_t> image(xcb_window_t window, std::uint16_t width, std::uint16_t height) {
        Reply<xcb_get_image_reply_t> out;
        if (composite) {
            // Once per connection and window; a repeat is refused harmlessly.
            std::free(
                xcb_request_check(x.c, xcb_composite_redirect_window_checked(x.c, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
            xcb_pixmap_t pixmap = xcb_generate_id(x.c);
            if (auto* error = xcb_request_check(x.c, xcb_composite_name_window_pixmap_checked(x.c, window, pixmap))) {
                std::free(error);
            } else {
                out.reply = xcb_get_image_reply(
                    x.c, xcb_get_image(x.c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0, width, height, ~0u), &out.error);
                xcb_free_pixmap(x.c, pixmap);
                if (out) return out;
                std::free(std::exchange(out.reply, nullptr));
                std::free(std::exchange(out.error, nullptr));
            }
        }
        out.reply = xcb_get_image_reply(x.c, xcb_get_image(x.c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, width, height, ~0u),
                                        &out.error);
        return out;
    }
};

Expected<WindowGrabber> WindowGrabber::open() {
    auto x = Connection::open();
    if (!x) return fail(x.error());
    auto impl = std::make_unique<Impl>();
    impl->x = std::move(*x);
    const auto* ext = xcb_get_extension_data(impl->x.c, &xcb_composite_id);
    if (ext && ext->present) {
        Reply<xcb_composite_query_version_reply_t> version;
        version.reply = xcb_composite_query_version_reply(impl->x.c, xcb_composite_query_version(impl->x.c, 0, 2),
                                                          &version.error);
        impl->composite = version && (version->major_version > 0 || version->minor_version >= 2);
    }
    impl->jpeg = tjInitCompress();
    if (!impl->jpeg) return fail(ErrorKind::Other, "cannot start the JPEG encoder");
    return WindowGrabber(std::move(impl));
}

WindowGrabber::WindowGrabber(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WindowGrabber::WindowGrabber(WindowGrabber&&) noexcept = default;
WindowGrabber& WindowGrabber::operator=(WindowGrabber&&) noexcept = default;
WindowGrabber::~WindowGrabber() = default;

std::optional<std::string> WindowGrabber::grab(std::uint32_t window, double quality) {
    auto& x = impl_->x;
    Reply<xcb_get_geometry_reply_t> geometry;
    geometry.reply = xcb_get_geometry_reply(x.c, xcb_get_geometry(x.c, window), &geometry.error);
    if (!geometry || geometry->width == 0 || geometry->height == 0) return std::nullopt;
    const int width = geometry->width, height = geometry->height;
    auto image = impl_->image(window, geometry->width, geometry->height);
    // 24 or 32 bits deep, 32 bits a pixel: the bytes are blue, green, red and a fourth.
    if (!image || (image->depth != 24 && image->depth != 32) || xcb_get_image_data_length(image.reply) != width * height * 4)
        return std::nullopt;
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int q = std::max(1, jpeg_quality(quality));
    if (tjCompress2(impl_->jpeg, xcb_get_image_data(image.reply), width, width * 4, height, TJPF_BGRX, &jpeg, &size, TJSAMP_420,
                    q, TJFLAG_FASTDCT) != 0) {
        tjFree(jpeg);
        return std::nullopt;
    }
    std::string out(reinterpret_cast<const char*>(jpeg), size);
    tjFree(jpeg);
    return out;
}

std::optional<std::string> capture_window_jpeg(std::uint32_t window, double quality) {
    auto grabber = WindowGrabber::open();
    if (!grabber) return std::nullopt;
    return grabber->grab(window, quality);
}

}  // namespace zeph::webcam
