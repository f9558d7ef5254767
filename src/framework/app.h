// The application: managed state, the command registry, events both ways and windows by
// label, over a Backend that owns the real windows and the main loop. Everything here is
// free of GTK; the desktop binding implements Backend, tests implement it with a fake.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/assets.h"
#include "framework/commands.h"
#include "framework/context.h"
#include "framework/events.h"
#include "framework/runtime.h"
#include "framework/state.h"
#include "support/expected.h"

namespace zeph::framework {

// Physical pixels.
struct PhysicalSize {
    int width = 0;
    int height = 0;
};
struct PhysicalPosition {
    int x = 0;
    int y = 0;
};
// A rectangle of the virtual screen in physical pixels: a window's outer area, a monitor's whole one.
struct PhysicalRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PhysicalRect&) const = default;
};

struct WindowFlags {
    bool visible = false;
    bool focused = false;
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
    bool resizable = false;
    bool decorated = false;
    bool always_on_top = false;
    bool closable = false;
    bool maximizable = false;
    bool minimizable = false;
    bool enabled = true;
};

// One real window. Called on the main thread only.
class WindowHandle {
public:
    virtual ~WindowHandle() = default;
    virtual std::string title() const = 0;
    virtual void set_title(const std::string& title) = 0;
    virtual PhysicalSize inner_size() const = 0;
    virtual PhysicalSize outer_size() const = 0;
    virtual PhysicalPosition inner_position() const = 0;
    virtual PhysicalPosition outer_position() const = 0;
    virtual void set_outer_position(PhysicalPosition position) = 0;
    virtual void set_inner_size(PhysicalSize size) = 0;
    virtual double scale_factor() const = 0;
    virtual WindowFlags flags() const = 0;
    virtual std::string theme() const = 0;  // "light" or "dark"
    virtual void toggle_maximize() = 0;
    virtual void minimize() = 0;
    virtual void set_fullscreen(bool fullscreen) = 0;
    // Centres the window on its monitor (with the size last asked for, when a resize is pending).
    virtual void center() = 0;
    virtual void show() = 0;
    // Shows the window without taking the keyboard focus from the window that has it.
    virtual void show_inactive() = 0;
    virtual void focus() = 0;
    virtual void close() = 0;
    virtual void unmaximize() = 0;
    virtual void set_keep_above(bool above) = 0;
    // Stays above `owner` and goes with it when it closes.
    virtual void set_owner(WindowHandle& owner) = 0;
    // The monitor the window is on; nothing when the system has none.
    virtual std::optional<PhysicalRect> monitor() const = 0;
    virtual void navigate(const std::string& url) = 0;
    // The address of the top document, "" before the first load.
    virtual std::string url() const = 0;
    // Runs a script in the window's top frame.
    virtual void eval(const std::string& script) = 0;
    // Microphone and camera requests of the app's own page: granted without asking, or (the
    // default) the webview's own handling. Pages of other origins always get the latter.
    virtual void grant_media_requests(bool grant) = 0;
};

// Files dragged over a window that allows drops, sent to that window's page only:
// enter {paths, position}, over {position}, leave (null), drop {paths, position};
// positions {x, y} in physical pixels of the window's content.
inline constexpr const char* kDragEnterEvent = "zeph://drag-enter";
inline constexpr const char* kDragOverEvent = "zeph://drag-over";
inline constexpr const char* kDragLeaveEvent = "zeph://drag-leave";
inline constexpr const char* kDragDropEvent = "zeph://drag-drop";

// A window of outside pages closes when its page goes to this address: the webview refuses
// window.close() to a page whose frames have gone anywhere since it opened.
inline constexpr const char* kCloseWindowAddress = "about:blank#zeph-close-window";

struct WindowSpec {
    WindowSettings settings;
    std::string url;     // full address
    bool bridge = true;  // the page bridge and the app schemes; a window of outside pages gets neither
};

struct WindowEvent {
    enum class Kind { Moved, Resized, Focused, Blurred, CloseRequested, Destroyed } kind;
    PhysicalPosition position;  // Moved
    PhysicalSize size;          // Resized
};

// A native message box of the dialog plugin.
struct MessageDialog {
    enum class Buttons { Ok, OkCancel, YesNo } buttons = Buttons::Ok;
    std::string title;
    std::string message;
    std::string kind;  // "info", "warning" or "error"
};

// What the framework needs of the system: the main loop, windows, dialogs, notifications,
// the clipboard and the system's handler for addresses.
class Backend {
public:
    virtual ~Backend() = default;
    // Runs `task` on the main loop, in the order posted. Safe from any thread.
    virtual void post(std::function<void()> task) = 0;
    virtual Expected<std::unique_ptr<WindowHandle>> create_window(App& app, const WindowSpec& spec) = 0;
    // The main loop, until exit() is called; gives the exit code.
    virtual int run() = 0;
    virtual void exit(int code) = 0;
    // File choosers: `options` as the page sends them; `done` gets null (cancelled), a path
    // or a list of paths. Message boxes: `done` gets whether the user accepted.
    virtual void open_dialog(const std::string& window, const Json& options, std::function<void(CommandResult)> done) = 0;
    virtual void save_dialog(const std::string& window, const Json& options, std::function<void(CommandResult)> done) = 0;
    virtual void message_dialog(const std::string& window, const MessageDialog& dialog, std::function<void(bool)> done) = 0;
    virtual Expected<void> notify(const std::string& title, const std::string& body) = 0;
    // Opens an address with the system's default handler, as an argument, never through a shell.
    virtual Expected<void> open_external(const std::string& address) = 0;
    // The system clipboard, on the main thread. Reading answers later (the clipboard may
    // belong to another program) with its text, "" when it holds none; `done` runs on the
    // main loop, never inside a nested one.
    virtual void read_clipboard_text(std::function<void(std::string)> done) = 0;
    virtual Expected<void> write_clipboard_text(const std::string& text) = 0;
    // Puts the image in the file at `path` on the clipboard; fails when it is no image.
    virtual Expected<void> write_clipboard_image(const std::string& path) = 0;
};

using SetupHook = std::function<Expected<void>(App&)>;
using MenuHook = std::function<void(App&, const std::string& id)>;
using WindowHook = std::function<void(App&, const std::string& label, const WindowEvent&)>;
// A window of the app's own pages starts loading one of them: the old page's scripts are about
// to go and the new page's have not run yet.
using PageLoadHook = std::function<void(App&, const std::string& label)>;

// A bundle of commands (and whatever else it needs) added to an application.
struct Plugin {
    std::string name;
    std::function<void(App&)> install;
};

inline constexpr int kPanicExitCode = 101;

class App {
public:
    App(AppContext context, std::unique_ptr<Backend> backend, std::unique_ptr<StateStore> state,
        std::unique_ptr<CommandRegistry> commands, unsigned runtime_threads = 0);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const AppContext& context() const { return context_; }
    StateStore& states() { return *state_; }
    // A registered state; registration at start-up is the caller's promise.
    template <class T>
    T& state() {
        T* value = state_->try_get<T>();
        if (!value) missing_state(typeid(T).name());
        return *value;
    }
    CommandRegistry& commands() { return *commands_; }
    EventBus& events() { return *events_; }
    // The same bus for holders that may outlive the application (a terminal's reader thread):
    // once the application is gone their events are dropped.
    std::shared_ptr<EventBus> shared_events() { return events_; }
    Runtime& runtime() { return *runtime_; }
    Backend& backend() { return *backend_; }
    // Runs `task` on the main thread. Safe from any thread.
    void post(std::function<void()> task) { backend_->post(std::move(task)); }
    // Runs `task` on the main thread once the page of window `label` has drawn its first screen:
    // at once when it has, or when there is no such window; at the latest `bound` from now (a
    // page that never draws one). Main thread.
    void after_first_paint(const std::string& label, std::chrono::milliseconds bound, std::function<void()> task);

    void set_setup(SetupHook hook) { setup_ = std::move(hook); }
    void set_menu_handler(MenuHook hook) { menu_ = std::move(hook); }
    void set_window_handler(WindowHook hook) { window_hook_ = std::move(hook); }
    void set_page_load_handler(PageLoadHook hook) { page_load_ = std::move(hook); }

    // The application's resource folder: the folder of its executable; nothing when unknown.
    std::optional<std::filesystem::path> resource_dir() const;

    // Windows by label. Main thread.
    WindowHandle* window(std::string_view label);
    std::vector<std::string> window_labels() const;
    Expected<WindowHandle*> create_window(const WindowSpec& spec);

    // A call from the page of `inv.window`: checks the grants, runs the command and answers
    // through `respond` exactly once, on the main thread. Main thread.
    void invoke(Invocation inv, Responder respond);

    // Requests of the two local schemes.
    Response serve_app_request(std::string_view path) const;
    Response serve_asset_request(std::string_view path) const;

    // From the backend, on the main thread.
    void window_event(const std::string& label, const WindowEvent& event);
    void page_load_started(const std::string& label);  // an app page, before its scripts run
    void page_replaced(const std::string& label);      // a new document: its listeners are gone
    void page_painted(const std::string& label);       // its first screen is drawn (once a window)
    void menu_event(const std::string& id);

    // Creates the configured windows and runs the set-up hook once.
    Expected<void> start();
    // start(), then the main loop; the process's exit code (kPanicExitCode when start fails).
    int run();
    void exit(int code) { backend_->exit(code); }

private:
    [[noreturn]] static void missing_state(const char* type);
    bool granted(const std::string& window, const std::string& command) const;

    AppContext context_;
    AssetScope scope_;
    std::unique_ptr<Backend> backend_;
    std::unique_ptr<StateStore> state_;
    std::unique_ptr<CommandRegistry> commands_;
    std::shared_ptr<EventBus> events_;
    std::map<std::string, std::unique_ptr<WindowHandle>, std::less<>> windows_;
    SetupHook setup_;
    MenuHook menu_;
    WindowHook window_hook_;
    PageLoadHook page_load_;
    std::set<std::string, std::less<>> painted_;
    // Work waiting for a window's first screen; each runs once, whichever of the screen and its
    // bound comes first.
    std::vector<std::pair<std::string, std::shared_ptr<std::function<void()>>>> after_paint_;
    std::unique_ptr<Runtime> runtime_;  // last member: its workers stop first
};

// Collects what an application is made of before its context and backend exist.
class AppBuilder {
public:
    AppBuilder();
    AppBuilder& plugin(Plugin plugin);
    template <class T, class... Args>
    AppBuilder& manage(Args&&... args) {
        state_->manage<T>(std::forward<Args>(args)...);
        return *this;
    }
    CommandRegistry& commands() { return *commands_; }
    AppBuilder& setup(SetupHook hook);
    AppBuilder& on_menu_event(MenuHook hook);
    AppBuilder& on_window_event(WindowHook hook);
    AppBuilder& on_page_load(PageLoadHook hook);

    // The application, with the core and added plugins installed; not yet started.
    std::unique_ptr<App> build(AppContext context, std::unique_ptr<Backend> backend, unsigned runtime_threads = 0);

private:
    std::unique_ptr<StateStore> state_;
    std::unique_ptr<CommandRegistry> commands_;
    std::vector<Plugin> plugins_;
    SetupHook setup_;
    MenuHook menu_;
    WindowHook window_hook_;
    PageLoadHook page_load_;
};

}  // namespace zeph::framework
