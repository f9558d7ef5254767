#include "framework/gtk/gtk_backend.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/bridge.h"
#include "framework/policy.h"
#include "platform/platform.h"
#include "support/log.h"
#include "support/startup_trace.h"
#include "support/strings.h"

namespace zeph::framework::gtk {
namespace {

template <class T>
struct GObjectRef {
    T* ptr = nullptr;
    GObjectRef() = default;
    explicit GObjectRef(T* p) : ptr(p) {}
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
    ~GObjectRef() {
        if (ptr) g_object_unref(ptr);
    }
    T* get() const { return ptr; }
};

std::string new_secret() {
    auto hex = platform::random_hex(32);
    if (!hex) {
        // Without a secret no call could ever pass; that is a broken system, not a user error.
        log_errf("[webview] no random source for the bridge secret: {}", hex.error().message);
        std::abort();
    }
    return *hex;
}

namespace fs = std::filesystem;

// Whether the webview can draw only through a software GL driver: without a DRM render node
// there is no GPU to draw on, and Mesa's LIBGL_ALWAYS_SOFTWARE (its true values) asks for none.
bool software_gl_only() {
    std::error_code ec;
    for (fs::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with("renderD")) {
            const std::string value = ascii_lower(platform::env_var("LIBGL_ALWAYS_SOFTWARE").value_or(""));
            return value == "1" || value == "true" || value == "y" || value == "yes";
        }
    return true;
}

// On a software GL driver the compositor's start is most of the first screen's cost: its GL
// context and its shaders, compiled on the CPU, all come before its first frame. An app page with
// WebGL draws its first screen without the compositor, which takes over once that screen is up
// (or within seconds, for a page that never shows text), for WebGL and every later frame.
constexpr const char* kPolicyAfterFirstPaint = "zeph-policy-after-first-paint";
constexpr guint kCompositeWithinSeconds = 5;

void composite_later(WebKitWebView* view) {
    WebKitSettings* ws = webkit_web_view_get_settings(view);
    const auto policy = webkit_settings_get_hardware_acceleration_policy(ws);
    g_object_set_data(G_OBJECT(view), kPolicyAfterFirstPaint, GINT_TO_POINTER(int(policy) + 1));
    webkit_settings_set_hardware_acceleration_policy(ws, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void composite_now(WebKitWebView* view) {
    const int policy = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(view), kPolicyAfterFirstPaint));
    if (!policy) return;
    g_object_set_data(G_OBJECT(view), kPolicyAfterFirstPaint, nullptr);
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     static_cast<WebKitHardwareAccelerationPolicy>(policy - 1));
    startup_trace::mark("compositing on GL");
}

class GtkBackend;

class GtkWindowHandle final : public WindowHandle {
public:
    GtkWindowHandle(GtkBackend& backend, App& app, const WindowSpec& spec);
    ~GtkWindowHandle() override;

    std::string title() const override {
        const char* t = gtk_window_get_title(window_);
        return t ? t : "";
    }
    void set_title(const std::string& title) override { gtk_window_set_title(window_, title.c_str()); }
    // A size asked for counts from then on: the window takes it at GTK's next layout, and a
    // reader in between (the docking of a window placed a moment ago) must not undo it.
    PhysicalSize inner_size() const override {
        int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
        if (pending_size_) return {pending_size_->width * scale, pending_size_->height * scale};
        PhysicalSize content = content_size();
        return {content.width * scale, content.height * scale};
    }
    PhysicalSize outer_size() const override {
        int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
        if (!gdk) return {};
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        if (pending_size_) {
            PhysicalSize content = content_size();
            int frame_width = std::max(0, frame.width - content.width);
            int frame_height = std::max(0, frame.height - content.height);
            return {(pending_size_->width + frame_width) * scale, (pending_size_->height + frame_height) * scale};
        }
        return {frame.width * scale, frame.height * scale};
    }
    // The content area in logical pixels, asked of the window system like the frame's extents
    // (the view's allocation and GDK's own copy follow their configure event later): a frame
    // worked out from the two is the frame.
    PhysicalSize content_size() const {
        if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_))) {
            int width = 0, height = 0;
            gdk_window_get_geometry(gdk, nullptr, nullptr, &width, &height);
            return {width, height};
        }
        return {gtk_widget_get_allocated_width(GTK_WIDGET(view_)), gtk_widget_get_allocated_height(GTK_WIDGET(view_))};
    }
    PhysicalPosition inner_position() const override {
        int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(view_));
        if (!gdk) return {};
        int x = 0, y = 0;
        gdk_window_get_origin(gdk, &x, &y);
        return {x * scale, y * scale};
    }
    PhysicalPosition outer_position() const override {
        int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
        if (!gdk) return {};
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        return {frame.x * scale, frame.y * scale};
    }
    void set_outer_position(PhysicalPosition p) override {
        int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
        gtk_window_move(window_, p.x / scale, p.y / scale);
    }
    // The size asked for is kept within the window's least and largest size, as GTK will: a
    // reader before the configure (the split view placing the preview beside it) gets the real one.
    void set_inner_size(PhysicalSize s) override {
        int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
        auto bound = [](int v, const std::optional<double>& least, const std::optional<double>& most) {
            if (most) v = std::min(v, int(*most));
            if (least) v = std::max(v, int(*least));
            return std::max(1, v);
        };
        pending_size_ = {bound(s.width / scale, settings_.min_width, settings_.max_width),
                         bound(s.height / scale, settings_.min_height, settings_.max_height)};
        gtk_window_resize(window_, pending_size_->width, pending_size_->height);
    }
    void center() override;
    double scale_factor() const override { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }
    WindowFlags flags() const override {
        WindowFlags f;
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
        GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
        f.visible = gtk_widget_get_visible(GTK_WIDGET(window_));
        f.focused = gtk_window_is_active(window_);
        f.maximized = gtk_window_is_maximized(window_);
        f.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        f.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        f.resizable = gtk_window_get_resizable(window_);
        f.decorated = gtk_window_get_decorated(window_);
        f.always_on_top = (state & GDK_WINDOW_STATE_ABOVE) != 0;
        f.closable = gtk_window_get_deletable(window_);
        f.maximizable = settings_.maximizable && f.resizable;
        f.minimizable = settings_.minimizable;
        f.enabled = gtk_widget_get_sensitive(GTK_WIDGET(window_));
        return f;
    }
    std::string theme() const override {
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        return dark ? "dark" : "light";
    }
    void toggle_maximize() override {
        if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
        else
            gtk_window_maximize(window_);
    }
    void minimize() override { gtk_window_iconify(window_); }
    void set_fullscreen(bool fullscreen) override {
        if (fullscreen) gtk_window_fullscreen(window_);
        else
            gtk_window_unfullscreen(window_);
    }
    void show() override { gtk_widget_show_all(GTK_WIDGET(window_)); }
    void show_inactive() override {
        if (gtk_widget_get_visible(GTK_WIDGET(window_))) return;
        gboolean focus_on_map = gtk_window_get_focus_on_map(window_);
        gtk_window_set_focus_on_map(window_, FALSE);
        gtk_widget_show_all(GTK_WIDGET(window_));
        gtk_window_set_focus_on_map(window_, focus_on_map);
    }
    void focus() override { gtk_window_present(window_); }
    void close() override { gtk_window_close(window_); }
    void unmaximize() override { gtk_window_unmaximize(window_); }
    void set_keep_above(bool above) override { gtk_window_set_keep_above(window_, above); }
    void set_owner(WindowHandle& owner) override {
        gtk_window_set_transient_for(window_, static_cast<GtkWindowHandle&>(owner).window_);
        gtk_window_set_destroy_with_parent(window_, TRUE);
    }
    std::optional<PhysicalRect> monitor() const override {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
        GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
        if (!monitor) return std::nullopt;
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        int scale = gdk_monitor_get_scale_factor(monitor);
        return PhysicalRect{area.x * scale, area.y * scale, std::max(0, area.width * scale), std::max(0, area.height * scale)};
    }
    void navigate(const std::string& url) override { webkit_web_view_load_uri(view_, url.c_str()); }
    std::string url() const override {
        const char* uri = webkit_web_view_get_uri(view_);
        return uri ? uri : "";
    }
    void grant_media_requests(bool grant) override { grant_media_ = grant; }
    void eval(const std::string& script) override {
        // A window of outside pages may be asked before its document is there (a second address
        // right after the first opened it): the script waits for the document instead of
        // running in the one that goes.
        if (!bridge_ && !document_ready_) return pending_scripts_.push_back(script);
        run_script(script);
    }
    void run_script(const std::string& script) {
        webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    }

    bool bridged() const { return bridge_; }
    WebKitWebView* view() const { return view_; }
    GtkWindow* gtk_window() const { return window_; }
    const std::string& label() const { return label_; }

private:
    // The constructor's steps, in order.
    void create_view(const WindowSettings& s);
    void connect_view_signals();
    void create_window(const WindowSettings& s);
    void apply_window_settings(const WindowSettings& s);
    void set_icon(const Icon& icon);
    void set_background(const WindowSettings& s);
    void connect_window_signals();

    void install_bridge_script();
    void watch_first_paint();
    void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
    void on_load_changed(WebKitLoadEvent event);
    gboolean on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void on_configure(int x, int y, int width, int height);
    gboolean on_permission(WebKitPermissionRequest* request);
    void take_file_drops();
    bool is_file_drag(GdkDragContext* context) const;
    Json drag_position(int x, int y) const;
    void emit_drag(const char* event, Json payload) { app_.events().emit_to(label_, event, std::move(payload)); }

    GtkBackend& backend_;
    App& app_;
    std::string label_;
    WindowSettings settings_;
    bool bridge_ = false;
    // The shown document's secret, and the one injected for the next document from the start of
    // its load: a load that is refused (an address of another origin) leaves the shown document
    // and its secret as they were, and the next document may call before its commit is heard.
    std::string secret_;
    std::string next_secret_;
    std::string home_;  // the page the window was opened on
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    bool destroyed_ = false;
    bool document_ready_ = false;  // the top document has loaded (windows of outside pages)
    bool first_paint_watched_ = false;
    std::vector<std::string> pending_scripts_;
    bool grant_media_ = false;
    // A file drag in progress over the view: its data is asked for on entering and on the drop.
    bool dragging_ = false;
    bool drop_pending_ = false;
    guint leave_idle_ = 0;
    Json drag_at_;
    PhysicalPosition last_position_{-1, -1};
    PhysicalSize last_size_{-1, -1};
    std::optional<PhysicalSize> pending_size_;  // logical pixels asked for, until the next configure
};

class GtkBackend final : public Backend {
public:
    explicit GtkBackend(const AppContext& context);
    ~GtkBackend() override;

    void post(std::function<void()> task) override {
        bool schedule;
        {
            std::lock_guard lock(mutex_);
            schedule = tasks_.empty();
            tasks_.push_back(std::move(task));
        }
        if (schedule) g_main_context_invoke(nullptr, &GtkBackend::drain_tasks, this);
    }

    Expected<std::unique_ptr<WindowHandle>> create_window(App& app, const WindowSpec& spec) override {
        auto handle = std::make_unique<GtkWindowHandle>(*this, app, spec);
        views_[handle->view()] = handle.get();
        return std::unique_ptr<WindowHandle>(std::move(handle));
    }

    int run() override {
        if (!exit_code_) {
            // The X clipboard lives in its owner: GTK hands the copied text to the desktop's
            // clipboard manager when its main loop ends, so a copy outlives the program. A
            // request to terminate ends the loop too, instead of the process there and then.
            std::vector<guint> signals;
            for (int signal : {SIGTERM, SIGINT, SIGHUP})
                signals.push_back(g_unix_signal_add(signal, &GtkBackend::on_terminate, this));
            running_ = true;
            g_idle_add_full(
                G_PRIORITY_HIGH,
                +[](gpointer) -> gboolean {
                    startup_trace::mark("main loop running");
                    return G_SOURCE_REMOVE;
                },
                nullptr, nullptr);
            gtk_main();
            running_ = false;
            for (guint source : signals) g_source_remove(source);
        }
        return exit_code_.value_or(0);
    }

    void exit(int code) override {
        if (exit_code_) return;
        exit_code_ = code;
        if (running_) gtk_main_quit();
    }

    void open_dialog(const std::string& window, const Json& options, std::function<void(CommandResult)> done) override {
        file_dialog(window, options, false, std::move(done));
    }
    void save_dialog(const std::string& window, const Json& options, std::function<void(CommandResult)> done) override {
        file_dialog(window, options, true, std::move(done));
    }
    void message_dialog(const std::string& window, const MessageDialog& d, std::function<void(bool)> done) override;
    Expected<void> notify(const std::string& title, const std::string& body) override;
    Expected<void> open_external(const std::string& address) override {
        return platform::spawn_detached(platform::ProcessSpec{"xdg-open", {address}, std::nullopt, std::nullopt});
    }

    void read_clipboard_text(std::function<void(std::string)> done) override {
        // The owner may be another program: GTK asks it and calls back from the main loop.
        auto* pending = new std::function<void(std::string)>(std::move(done));
        gtk_clipboard_request_text(
            gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
            +[](GtkClipboard*, const gchar* text, gpointer data) {
                std::unique_ptr<std::function<void(std::string)>> answer(static_cast<std::function<void(std::string)>*>(data));
                (*answer)(text ? text : "");
            },
            pending);
    }
    Expected<void> write_clipboard_text(const std::string& text) override {
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(), static_cast<gint>(text.size()));
        return {};
    }
    Expected<void> write_clipboard_image(const std::string& path) override {
        GError* error = nullptr;
        GdkPixbuf* image = gdk_pixbuf_new_from_file(path.c_str(), &error);
        if (!image) {
            std::string message = error ? error->message : "not an image";
            if (error) g_error_free(error);
            return fail(ErrorKind::InvalidData, message);
        }
        gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), image);
        g_object_unref(image);
        return {};
    }

    WebKitWebContext* web_context() const { return web_context_.get(); }
    bool automation() const { return automation_; }
    const Icon& icon() const { return icon_; }
    void forget_view(WebKitWebView* view) { views_.erase(view); }
    GtkWindowHandle* handle_of(WebKitWebView* view) const {
        auto it = views_.find(view);
        return it == views_.end() ? nullptr : it->second;
    }
    GtkWindow* parent_for(const std::string& label) const {
        for (auto& [view, handle] : views_)
            if (handle->label() == label) return handle->gtk_window();
        return nullptr;
    }
    App* app = nullptr;  // the one application, set with its first window

private:
    static gboolean on_terminate(gpointer self) {
        static_cast<GtkBackend*>(self)->exit(0);
        return G_SOURCE_CONTINUE;
    }
    static gboolean drain_tasks(gpointer self);
    static void on_scheme(WebKitURISchemeRequest* request, gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self);
    void file_dialog(const std::string& window, const Json& options, bool save, std::function<void(CommandResult)> done);

    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    GObjectRef<WebKitWebContext> web_context_;
    std::map<WebKitWebView*, GtkWindowHandle*> views_;
    std::optional<int> exit_code_;
    bool running_ = false;
    bool automation_ = false;
    Icon icon_;
};

gboolean GtkBackend::drain_tasks(gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(backend->mutex_);
        batch.swap(backend->tasks_);
    }
    for (auto& task : batch) task();
    return G_SOURCE_REMOVE;
}

void finish_with(WebKitURISchemeRequest* request, const Response& r) {
    GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
    GObjectRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GObjectRef<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(r.body.size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(r.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), r.content_type.c_str());
    // Headers given here replace the response's own, Content-Type included.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (auto& [name, value] : r.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void GtkBackend::on_scheme(WebKitURISchemeRequest* request, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    GtkWindowHandle* handle = backend->handle_of(webkit_uri_scheme_request_get_web_view(request));
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
    const char* host = uri ? g_uri_get_host(uri) : nullptr;
    std::string path = uri && g_uri_get_path(uri) ? g_uri_get_path(uri) : "";
    bool local = host && std::string_view(host) == "localhost";
    if (uri) g_uri_unref(uri);
    Response r;
    // The local schemes belong to the app's own windows only.
    if (!handle || !handle->bridged() || !local || !backend->app) {
        r.status = 403;
        r.content_type = "text/plain";
        r.headers = {{"Content-Type", "text/plain"}};
        r.body = "forbidden";
    } else if (webkit_uri_scheme_request_get_scheme(request) == kAppScheme) {
        r = backend->app->serve_app_request(path);
        startup_trace::mark(fmt::format("served {} ({} bytes)", path, r.body.size()));
    } else {
        r = backend->app->serve_asset_request(path);
    }
    finish_with(request, r);
}

GtkBackend::GtkBackend(const AppContext& context) : icon_(context.default_window_icon) {
    auto data_root = platform::local_data_dir().value_or(platform::temp_dir()) / context.config.identifier;
    auto cache_root = (platform::home_dir().value_or(platform::temp_dir()) / ".cache") / context.config.identifier;
    GObjectRef<WebKitWebsiteDataManager> data(
        WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_root.c_str(),
                                                 "base-cache-directory", cache_root.c_str(), nullptr)));
    web_context_.ptr = webkit_web_context_new_with_website_data_manager(data.get());
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
    for (std::string_view scheme : {kAppScheme, kAssetScheme}) {
        std::string name(scheme);
        webkit_web_context_register_uri_scheme(web_context_.get(), name.c_str(), &GtkBackend::on_scheme, this, nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    }
    automation_ = platform::env_var(kAutomationEnv).value_or("") == "1";
    if (automation_) {
        webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
        g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(&GtkBackend::on_automation_started), this);
    }
}

GtkBackend::~GtkBackend() = default;

void GtkBackend::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    unsigned major = 0;
    unsigned minor = 0;
    unsigned micro = 0;
    if (backend->app) std::sscanf(backend->app->context().package.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "ZephForge");
    webkit_application_info_set_version(info, guint64(major), guint64(minor), guint64(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkBackend::on_automation_view), self);
}

// A session drives the app's own main window, never a new one.
WebKitWebView* GtkBackend::on_automation_view(WebKitAutomationSession*, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    for (auto& [view, handle] : backend->views_)
        if (handle->bridged()) return view;
    return nullptr;
}

void GtkBackend::file_dialog(const std::string& window, const Json& options, bool save, std::function<void(CommandResult)> done) {
    auto text = [&](const char* key) -> std::string {
        auto it = options.find(key);
        return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto flag = [&](const char* key) {
        auto it = options.find(key);
        return it != options.end() && it->is_boolean() && it->get<bool>();
    };
    bool directory = !save && flag("directory");
    bool multiple = !save && flag("multiple");
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = text("title");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), parent_for(window),
                                                                action, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    if (auto path = text("defaultPath"); !path.empty()) {
        if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(fc, path.c_str());
        } else if (save) {
            gchar* dir = g_path_get_dirname(path.c_str());
            gchar* base = g_path_get_basename(path.c_str());
            gtk_file_chooser_set_current_folder(fc, dir);
            gtk_file_chooser_set_current_name(fc, base);
            g_free(dir);
            g_free(base);
        } else {
            gtk_file_chooser_set_filename(fc, path.c_str());
        }
    }
    if (auto filters = options.find("filters"); filters != options.end() && filters->is_array()) {
        for (auto& f : *filters) {
            if (!f.is_object()) continue;
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
            if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array())
                for (auto& e : *exts)
                    if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
            gtk_file_chooser_add_filter(fc, filter);
        }
    }
    auto* pending = new std::function<void(CommandResult)>(std::move(done));
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                         auto* finish = static_cast<std::function<void(CommandResult)>*>(data);
                         Json result = nullptr;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GtkFileChooser* picked = GTK_FILE_CHOOSER(dialog);
                             GSList* names = gtk_file_chooser_get_filenames(picked);
                             Json paths = Json::array();
                             for (GSList* n = names; n; n = n->next) {
                                 paths.push_back(static_cast<char*>(n->data));
                                 g_free(n->data);
                             }
                             g_slist_free(names);
                             if (gtk_file_chooser_get_select_multiple(picked)) result = paths;
                             else if (!paths.empty())
                                 result = paths[0];
                         }
                         (*finish)(result);
                         delete finish;
                         g_object_unref(dialog);
                     }),
                     pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void GtkBackend::message_dialog(const std::string& window, const MessageDialog& d, std::function<void(bool)> done) {
    GtkMessageType type = d.kind == "error" ? GTK_MESSAGE_ERROR : d.kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
    GtkButtonsType buttons = d.buttons == MessageDialog::Buttons::Ok         ? GTK_BUTTONS_OK
                             : d.buttons == MessageDialog::Buttons::OkCancel ? GTK_BUTTONS_OK_CANCEL
                                                                             : GTK_BUTTONS_YES_NO;
    GtkWidget* dialog = gtk_message_dialog_new(parent_for(window), GTK_DIALOG_MODAL, type, buttons, "%s", d.message.c_str());
    if (!d.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
    auto* pending = new std::function<void(bool)>(std::move(done));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* shown, gint response, gpointer data) {
                         auto* finish = static_cast<std::function<void(bool)>*>(data);
                         (*finish)(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
                         delete finish;
                         gtk_widget_destroy(GTK_WIDGET(shown));
                     }),
                     pending);
    gtk_widget_show(dialog);
}

Expected<void> GtkBackend::notify(const std::string& title, const std::string& body) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::string why = error ? error->message : "no session bus";
        if (error) g_error_free(error);
        return fail(ErrorKind::NotFound, "notifications unavailable: " + why);
    }
    GVariantBuilder actions, hints;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_dbus_connection_call(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susssasa{sv}i)", "ZephForge", 0u, "", title.c_str(), body.c_str(), &actions, &hints, -1), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    g_object_unref(bus);
    return {};
}

GtkWindowHandle::GtkWindowHandle(GtkBackend& backend, App& app, const WindowSpec& spec)
    : backend_(backend), app_(app), label_(spec.settings.label), settings_(spec.settings), bridge_(spec.bridge), home_(spec.url) {
    backend_.app = &app;
    const WindowSettings& s = spec.settings;
    create_view(s);
    connect_view_signals();
    create_window(s);
    connect_window_signals();
    if (bridge_ && s.drag_drop_enabled) take_file_drops();
    if (bridge_) install_bridge_script();
    webkit_web_view_load_uri(view_, spec.url.c_str());
    if (s.visible) gtk_widget_show_all(GTK_WIDGET(window_));
    else
        gtk_widget_realize(GTK_WIDGET(window_));
}

// The web view with its settings, in a content manager of its own.
void GtkWindowHandle::create_view(const WindowSettings& s) {
    content_ = webkit_user_content_manager_new();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend_.web_context(), "user-content-manager",
                                         content_, "is-controlled-by-automation", backend_.automation() && bridge_ ? TRUE : FALSE,
                                         nullptr));
    g_object_ref_sink(view_);
    if (bridge_) startup_trace::mark("webview created");
    WebKitSettings* ws = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_javascript(ws, !s.scripts_disabled);
    webkit_settings_set_enable_media_stream(ws, TRUE);
    webkit_settings_set_enable_webrtc(ws, TRUE);
    webkit_settings_set_enable_mediasource(ws, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(ws, TRUE);
    webkit_settings_set_enable_developer_extras(ws, platform::env_var("ZEPHFORGE_DEVTOOLS").value_or("") == "1");
    // Without WebGL the page draws its terminals with the DOM renderer: for a machine whose GPU
    // driver draws wrongly, and for measuring one renderer against the other. On a software GL
    // driver the app's page goes without it too, unless asked for: there WebGL draws on the CPU,
    // at two to four times the DOM renderer's cost a frame, and a blinking cursor is a frame.
    // Windows of other pages (no bridge) keep it.
    const bool app_page_on_software_gl = bridge_ && software_gl_only();
    const std::string webgl = platform::env_var("ZEPHFORGE_WEBGL").value_or("");
    const bool without_webgl = webgl == "0" || (app_page_on_software_gl && webgl != "1");
    if (without_webgl) webkit_settings_set_enable_webgl(ws, FALSE);
    // There, with no WebGL, nothing of the page needs the compositor, whose every frame on the
    // CPU costs as much again as painting it: a flooded terminal's frames come a fifth sooner
    // without it.
    if (app_page_on_software_gl && without_webgl) {
        webkit_settings_set_hardware_acceleration_policy(ws, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    } else if (app_page_on_software_gl) {
        composite_later(view_);
        g_timeout_add_seconds_full(
            G_PRIORITY_DEFAULT, kCompositeWithinSeconds,
            +[](gpointer view) -> gboolean {
                composite_now(WEBKIT_WEB_VIEW(view));
                return G_SOURCE_REMOVE;
            },
            g_object_ref(view_), g_object_unref);
    }
}

// The bridge's messages, loads, navigation decisions, closing, new windows and permissions.
void GtkWindowHandle::connect_view_signals() {
    if (bridge_) {
        g_signal_connect(content_, ("script-message-with-reply-received::" + std::string(kBridgeHandler)).c_str(),
                         G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                        gpointer self) -> gboolean {
                             static_cast<GtkWindowHandle*>(self)->on_message(value, reply);
                             return TRUE;
                         }),
                         this);
        webkit_user_content_manager_register_script_message_handler_with_reply(content_, std::string(kBridgeHandler).c_str(),
                                                                               nullptr);
    }
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         static_cast<GtkWindowHandle*>(self)->on_load_changed(event);
                     }),
                     this);
    g_signal_connect(
        view_, "decide-policy",
        G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self) -> gboolean {
            return static_cast<GtkWindowHandle*>(self)->on_decide_policy(decision, type);
        }),
        this);
    // A window of outside pages closes itself (its page's close button); the app's page never does.
    if (!bridge_)
        g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                             gtk_window_close(static_cast<GtkWindowHandle*>(self)->window_);
                         }),
                         this);
    // Links that would open a new window go to decide-policy; no page opens a window itself.
    g_signal_connect(view_, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                     nullptr);
    g_signal_connect(view_, "permission-request",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer self) -> gboolean {
                         return static_cast<GtkWindowHandle*>(self)->on_permission(request);
                     }),
                     this);
}

// The top-level window around the view, as the settings ask.
void GtkWindowHandle::create_window(const WindowSettings& s) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, s.title.c_str());
    gtk_window_set_default_size(window_, static_cast<int>(s.width), static_cast<int>(s.height));
    apply_window_settings(s);
    set_icon(backend_.icon());
    set_background(s);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
}

// Size limits, decorations, stacking, focus, placement and state.
void GtkWindowHandle::apply_window_settings(const WindowSettings& s) {
    GdkGeometry geometry{};
    int hints = 0;
    if (s.min_width || s.min_height) {
        geometry.min_width = static_cast<int>(s.min_width.value_or(0));
        geometry.min_height = static_cast<int>(s.min_height.value_or(0));
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (s.max_width || s.max_height) {
        geometry.max_width = static_cast<int>(s.max_width.value_or(G_MAXSHORT));
        geometry.max_height = static_cast<int>(s.max_height.value_or(G_MAXSHORT));
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints) gtk_window_set_geometry_hints(window_, nullptr, &geometry, GdkWindowHints(hints));
    gtk_window_set_resizable(window_, s.resizable);
    gtk_window_set_decorated(window_, s.decorations);
    gtk_window_set_deletable(window_, s.closable);
    gtk_window_set_keep_above(window_, s.always_on_top);
    gtk_window_set_keep_below(window_, s.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window_, s.skip_taskbar);
    gtk_window_set_accept_focus(window_, s.focusable);
    gtk_window_set_focus_on_map(window_, s.focus);
    if (s.visible_on_all_workspaces) gtk_window_stick(window_);
    if (s.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    else if (s.x && s.y)
        gtk_window_move(window_, static_cast<int>(*s.x), static_cast<int>(*s.y));
    if (s.maximized) gtk_window_maximize(window_);
    if (s.fullscreen) gtk_window_fullscreen(window_);
}

void GtkWindowHandle::set_icon(const Icon& icon) {
    if (!icon.rgba.empty() && icon.rgba.size() == size_t(icon.width) * icon.height * 4) {
        GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                      static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
        gtk_window_set_icon(window_, pixbuf);
        g_object_unref(pixbuf);
        g_bytes_unref(bytes);
    }
}

void GtkWindowHandle::set_background(const WindowSettings& s) {
    if (GdkRGBA background{}; s.background_color && gdk_rgba_parse(&background, s.background_color->c_str())) {
        webkit_web_view_set_background_color(view_, &background);
        GtkCssProvider* css = gtk_css_provider_new();
        std::string rule = "window { background-color: " + *s.background_color + "; }";
        gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
    }
}

// Moves, focus, closing and the end of the window, told to the app.
void GtkWindowHandle::connect_window_signals() {
    g_signal_connect(window_, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* e, gpointer self) -> gboolean {
                         static_cast<GtkWindowHandle*>(self)->on_configure(e->x, e->y, e->width, e->height);
                         return FALSE;
                     }),
                     this);
    if (bridge_)
        g_signal_connect(window_, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                             startup_trace::mark("window mapped");
                             return FALSE;
                         }),
                         nullptr);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         auto* h = static_cast<GtkWindowHandle*>(self);
                         h->app_.window_event(h->label_, WindowEvent{WindowEvent::Kind::Focused, {}, {}});
                         return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         auto* h = static_cast<GtkWindowHandle*>(self);
                         h->app_.window_event(h->label_, WindowEvent{WindowEvent::Kind::Blurred, {}, {}});
                         return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         auto* h = static_cast<GtkWindowHandle*>(self);
                         h->app_.window_event(h->label_, WindowEvent{WindowEvent::Kind::CloseRequested, {}, {}});
                         return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* h = static_cast<GtkWindowHandle*>(self);
                         if (h->destroyed_) return;
                         h->destroyed_ = true;
                         h->backend_.forget_view(h->view_);
                         // May release this handle (after the event, through the main loop).
                         std::string label = h->label_;
                         h->app_.window_event(label, WindowEvent{WindowEvent::Kind::Destroyed, {}, {}});
                     }),
                     this);
}

GtkWindowHandle::~GtkWindowHandle() {
    if (leave_idle_) g_source_remove(leave_idle_);
    if (!destroyed_) {
        destroyed_ = true;
        backend_.forget_view(view_);
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(view_);
    g_object_unref(content_);
}

void GtkWindowHandle::install_bridge_script() {
    next_secret_ = new_secret();
    std::string source = bridge_script(next_secret_, app_.context().page_settings);
    std::string app_pages = std::string(kAppOrigin) + "/*";
    const gchar* allow[] = {app_pages.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_remove_all_scripts(content_);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
}

void GtkWindowHandle::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    webkit_script_message_reply_ref(reply);
    JSCContext* js = jsc_value_get_context(value);
    g_object_ref(js);
    auto answer = [reply, js](const CommandResult& result) {
        std::string text = bridge_reply(result);
        JSCValue* out = jsc_value_new_string(js, text.c_str());
        webkit_script_message_reply_return_value(reply, out);
        g_object_unref(out);
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
    };
    gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    auto call = parse_bridge_message(text ? text : "", secret_);
    if (!call && !next_secret_.empty()) call = parse_bridge_message(text ? text : "", next_secret_);
    g_free(text);
    if (!call) return answer(command_error(call.error().message));
    Invocation inv;
    inv.window = label_;
    inv.command = std::move(call->command);
    inv.args = std::move(call->args);
    inv.raw = std::move(call->raw);
    inv.unreadable = std::move(call->unreadable);
    app_.invoke(std::move(inv), answer);
}

void GtkWindowHandle::on_load_changed(WebKitLoadEvent event) {
    if (!bridge_) {
        if (event == WEBKIT_LOAD_STARTED) document_ready_ = false;
        if (event != WEBKIT_LOAD_FINISHED) return;
        document_ready_ = true;
        for (auto& script : std::exchange(pending_scripts_, {})) run_script(script);
        return;
    }
    const char* uri = webkit_web_view_get_uri(view_);
    std::string address = uri ? uri : "";
    if (event == WEBKIT_LOAD_STARTED) {
        // A new document: a new secret, so nothing the old one leaked still works once it is gone.
        install_bridge_script();
        if (is_app_url(address)) {
            startup_trace::mark("page load started");
            app_.page_load_started(label_);
        }
    } else if (event == WEBKIT_LOAD_COMMITTED) {
        secret_ = std::exchange(next_secret_, {});
        if (is_app_url(address)) {
            startup_trace::mark("page committed");
            watch_first_paint();
        }
        app_.page_replaced(label_);
        // A foreign document that got past the response check (one without a response):
        // the app's page comes back.
        if (!is_app_url(address)) webkit_web_view_load_uri(view_, home_.c_str());
    } else if (event == WEBKIT_LOAD_FINISHED && is_app_url(address)) {
        startup_trace::mark("page loaded");
    }
}

// The first frame that shows text has been painted once the frame after it begins. The answer
// holds the page's own start-up marks (performance marks named "startup:<stage>") by their age.
void GtkWindowHandle::watch_first_paint() {
    if (std::exchange(first_paint_watched_, true)) return;
    static constexpr const char* kProbe = R"(return new Promise((resolve) => {
  const marks = () => JSON.stringify(performance.getEntriesByType('mark')
    .filter((m) => m.name.startsWith('startup:'))
    .map((m) => [m.name.slice(8), performance.now() - m.startTime]));
  const frame = () => (document.body && document.body.innerText.trim() !== ''
    ? requestAnimationFrame(() => resolve(marks())) : requestAnimationFrame(frame));
  requestAnimationFrame(frame);
});)";
    // The app outlives its windows; the window may be gone by the answer.
    struct Watch {
        App* app;
        std::string label;
    };
    webkit_web_view_call_async_javascript_function(
        view_, kProbe, -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Watch> watch(static_cast<Watch*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
            if (value) {
                // The page's stages first: a reader of the trace may stop at its first paint.
                const auto now = std::chrono::steady_clock::now();
                if (jsc_value_is_string(value)) {
                    gchar* text = jsc_value_to_string(value);
                    for (const PageMark& m : parse_page_marks(text ? text : ""))
                        startup_trace::mark("page: " + m.stage,
                                            now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                      std::chrono::duration<double, std::milli>(m.age_ms)));
                    g_free(text);
                }
                g_object_unref(value);
                startup_trace::mark("first paint", now);
                composite_now(WEBKIT_WEB_VIEW(view));
                watch->app->page_painted(watch->label);
            }
            if (error) g_error_free(error);
        },
        new Watch{&app_, label_});
}

gboolean GtkWindowHandle::on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    std::string address;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !bridge_) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!uri || std::string_view(uri) != kCloseWindowAddress) return FALSE;
        webkit_policy_decision_ignore(decision);
        gtk_window_close(window_);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // A link with a target of its own, or window.open: never a new webview.
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        address = uri ? uri : "";
    } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE && bridge_) {
        // Sub-frames may show any origin (the policy allows frames), and navigation decisions
        // do not say which frame they are for; the response of the main frame's document does.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        address = uri ? uri : "";
        if (is_app_url(address)) return FALSE;
    } else {
        return FALSE;
    }
    // The app's window shows the app: other addresses go to the system browser.
    webkit_policy_decision_ignore(decision);
    if (shell_open_allowed(address)) (void)backend_.open_external(address);
    return TRUE;
}

void GtkWindowHandle::center() {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    if (pending_size_) {
        width = pending_size_->width;
        height = pending_size_->height;
    }
    // The frame around the content, as the window manager draws it now.
    int frame_width = 0, frame_height = 0;
    if (gdk) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        int inner_width = 0, inner_height = 0;
        gtk_window_get_size(window_, &inner_width, &inner_height);
        frame_width = std::max(0, frame.width - inner_width);
        frame_height = std::max(0, frame.height - inner_height);
    }
    gtk_window_move(window_, area.x + (area.width - width - frame_width) / 2, area.y + (area.height - height - frame_height) / 2);
}

gboolean GtkWindowHandle::on_permission(WebKitPermissionRequest* request) {
    if (!grant_media_ || !WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
    // Only the app's own page gets devices without asking; frames of other origins cannot ask
    // at all unless that page lets them (the camera and microphone features default to 'self').
    const char* uri = webkit_web_view_get_uri(view_);
    if (!bridge_ || !uri || !is_app_url(uri)) return FALSE;
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (!webkit_user_media_permission_is_for_audio_device(media) && !webkit_user_media_permission_is_for_video_device(media))
        return FALSE;
    webkit_permission_request_allow(request);
    return TRUE;
}

bool GtkWindowHandle::is_file_drag(GdkDragContext* context) const {
    GdkAtom uris = gdk_atom_intern_static_string("text/uri-list");
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uris) return true;
    return false;
}

Json GtkWindowHandle::drag_position(int x, int y) const {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view_));
    return Json{{"x", x * scale}, {"y", y * scale}};
}

// Dropped files reach the page as framework events with their paths; the webview itself
// never sees them, so it never opens a dropped file. Other drags (text inside the page) are
// the webview's own.
void GtkWindowHandle::take_file_drops() {
    g_signal_connect(
        view_, "drag-motion",
        G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self) -> gboolean {
            auto* h = static_cast<GtkWindowHandle*>(self);
            if (!h->is_file_drag(context)) return FALSE;
            h->drag_at_ = h->drag_position(x, y);
            if (!h->dragging_) {
                h->dragging_ = true;
                gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
            } else {
                h->emit_drag(kDragOverEvent, Json{{"position", h->drag_at_}});
            }
            gdk_drag_status(context, GDK_ACTION_COPY, time);
            return TRUE;
        }),
        this);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(+[](GtkWidget* widget, GdkDragContext*, guint, gpointer self) {
                         auto* h = static_cast<GtkWindowHandle*>(self);
                         if (!h->dragging_) return;
                         g_signal_stop_emission_by_name(widget, "drag-leave");
                         // GTK sends a leave right before a drop: only a leave without one counts.
                         if (h->leave_idle_) return;
                         h->leave_idle_ = g_idle_add(
                             +[](gpointer data) -> gboolean {
                                 auto* handle = static_cast<GtkWindowHandle*>(data);
                                 handle->leave_idle_ = 0;
                                 if (handle->dragging_ && !handle->drop_pending_) {
                                     handle->dragging_ = false;
                                     handle->emit_drag(kDragLeaveEvent, nullptr);
                                 }
                                 return G_SOURCE_REMOVE;
                             },
                             h);
                     }),
                     this);
    g_signal_connect(
        view_, "drag-drop",
        G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self) -> gboolean {
            auto* h = static_cast<GtkWindowHandle*>(self);
            if (!h->is_file_drag(context)) return FALSE;
            h->drop_pending_ = true;
            h->drag_at_ = h->drag_position(x, y);
            gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
            return TRUE;
        }),
        this);
    g_signal_connect(view_, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                                    guint time, gpointer self) {
                         auto* h = static_cast<GtkWindowHandle*>(self);
                         if (!h->dragging_ && !h->drop_pending_) return;
                         g_signal_stop_emission_by_name(widget, "drag-data-received");
                         Json paths = Json::array();
                         if (gchar** uris = gtk_selection_data_get_uris(data)) {
                             for (gchar** u = uris; *u; ++u)
                                 if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                                     paths.push_back(path);
                                     g_free(path);
                                 }
                             g_strfreev(uris);
                         }
                         if (h->drop_pending_) {
                             h->drop_pending_ = false;
                             h->dragging_ = false;
                             h->emit_drag(kDragDropEvent, Json{{"paths", paths}, {"position", h->drag_at_}});
                             gtk_drag_finish(context, TRUE, FALSE, time);
                         } else {
                             h->emit_drag(kDragEnterEvent, Json{{"paths", paths}, {"position", h->drag_at_}});
                         }
                     }),
                     this);
}

void GtkWindowHandle::on_configure(int x, int y, int width, int height) {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    PhysicalPosition position{x * scale, y * scale};
    PhysicalSize size{width * scale, height * scale};
    bool moved = position.x != last_position_.x || position.y != last_position_.y;
    bool resized = size.width != last_size_.width || size.height != last_size_.height;
    // A move alone may come before the size asked for: that stays asked for until a resize.
    if (resized || (pending_size_ && pending_size_->width == width && pending_size_->height == height)) pending_size_.reset();
    last_position_ = position;
    last_size_ = size;
    if (moved) app_.window_event(label_, WindowEvent{WindowEvent::Kind::Moved, position, {}});
    if (resized) app_.window_event(label_, WindowEvent{WindowEvent::Kind::Resized, {}, size});
}

// On a software GL driver, WebKit's GPU rasterizer compiles its shaders on the CPU before the
// first frame (seconds on a busy machine, more in a home without a shader cache); painting on
// the CPU is far quicker there. The compositor stays on GL, so WebGL is unchanged. Set before
// WebKit reads it, in this process and the web processes it starts; a value of the user's wins.
void prefer_cpu_painting_on_software_gl() {
    if (software_gl_only()) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

}  // namespace

Expected<std::unique_ptr<Backend>> make_backend(const AppContext& context) {
    prefer_cpu_painting_on_software_gl();
    if (!gtk_init_check(nullptr, nullptr)) return fail(ErrorKind::NotFound, "cannot open display");
    startup_trace::mark("gtk initialised");
    auto backend = std::make_unique<GtkBackend>(context);
    startup_trace::mark("web context created");
    return std::unique_ptr<Backend>(std::move(backend));
}

}  // namespace zeph::framework::gtk
