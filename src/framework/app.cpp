#include "framework/app.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>

#include "framework/bridge.h"
#include "framework/plugins.h"
#include "platform/platform.h"
#include "support/log.h"
#include "support/startup_trace.h"

namespace zeph::framework {
namespace {

boost::asio::awaitable<CommandResult> run_async(AsyncHandler handler, Invocation inv) {
    co_return co_await handler(std::move(inv));
}

void run_once(const std::shared_ptr<std::function<void()>>& task) {
    if (auto run = std::exchange(*task, nullptr)) run();
}

std::string failure_of(std::exception_ptr error, const std::string& command) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return "command " + command + " failed: " + e.what();
    } catch (...) {
        return "command " + command + " failed";
    }
}

}  // namespace

App::App(AppContext context, std::unique_ptr<Backend> backend, std::unique_ptr<StateStore> state,
         std::unique_ptr<CommandRegistry> commands, unsigned runtime_threads)
    : context_(std::move(context)),
      scope_(context_.config.asset_scope, platform::home_dir().value_or("/nonexistent")),
      backend_(std::move(backend)),
      state_(std::move(state)),
      commands_(std::move(commands)),
      runtime_(std::make_unique<Runtime>(runtime_threads)) {
    events_ = std::make_shared<EventBus>([this] { backend_->post([this] { events_->drain(); }); },
                                         [this](const std::string& label, std::vector<PageDelivery> deliveries) {
                                             if (WindowHandle* w = window(label)) w->eval(delivery_script(deliveries));
                                         });
    plugins::install_core(*this);
}

App::~App() {
    // Tasks still running may post to the main loop or touch state: stop them first. Threads
    // holding the bus may still emit: from now on that reaches nobody.
    runtime_.reset();
    events_->close();
}

std::optional<std::filesystem::path> App::resource_dir() const {
    auto exe = platform::current_executable();
    if (!exe || !exe->has_parent_path()) return std::nullopt;
    return exe->parent_path();
}

void App::missing_state(const char* type) {
    log_errf("managed state {} was never registered", type);
    std::abort();
}

WindowHandle* App::window(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<std::string> App::window_labels() const {
    std::vector<std::string> out;
    for (auto& [label, _] : windows_) out.push_back(label);
    return out;
}

Expected<WindowHandle*> App::create_window(const WindowSpec& spec) {
    if (windows_.count(spec.settings.label))
        return fail(ErrorKind::AlreadyExists, "a window labelled " + spec.settings.label + " already exists");
    auto made = backend_->create_window(*this, spec);
    if (!made) return fail(made.error());
    WindowHandle* w = made->get();
    windows_.emplace(spec.settings.label, std::move(*made));
    return w;
}

bool App::granted(const std::string& window, const std::string& command) const {
    for (auto& cap : context_.capabilities) {
        if (std::find(cap.windows.begin(), cap.windows.end(), window) == cap.windows.end()) continue;
        if (std::find(cap.permissions.begin(), cap.permissions.end(), command) != cap.permissions.end()) return true;
    }
    return false;
}

void App::invoke(Invocation inv, Responder respond) {
    inv.app = this;
    auto once = std::make_shared<std::atomic<bool>>(false);
    Responder answer = [once, respond = std::move(respond)](CommandResult result) {
        if (!once->exchange(true)) respond(std::move(result));
    };
    if (inv.command.starts_with("plugin:") && !granted(inv.window, inv.command))
        return answer(command_error(inv.command + " not allowed"));
    const Command* command = commands_->find(inv.command);
    if (!command) return answer(command_error(command_not_found(inv.command)));
    switch (command->mode) {
        case Command::Mode::Sync: {
            CommandResult result;
            try {
                result = command->sync(inv);
            } catch (...) {
                result = command_error(failure_of(std::current_exception(), inv.command));
            }
            return answer(std::move(result));
        }
        case Command::Mode::Deferred: try { return command->deferred(std::move(inv), std::move(answer));
            } catch (...) {
                return answer(command_error(failure_of(std::current_exception(), inv.command)));
            }
        case Command::Mode::Async: {
            std::string name = inv.command;
            boost::asio::co_spawn(
                runtime_->executor(), run_async(command->async, std::move(inv)),
                [this, answer, name](std::exception_ptr error, CommandResult result) {
                    if (error) result = command_error(failure_of(error, name));
                    backend_->post([answer, result = std::move(result)]() mutable { answer(std::move(result)); });
                });
            return;
        }
    }
}

Response App::serve_app_request(std::string_view path) const { return serve_app(context_, path); }

Response App::serve_asset_request(std::string_view path) const { return serve_asset(scope_, path); }

void App::window_event(const std::string& label, const WindowEvent& event) {
    if (window_hook_) window_hook_(*this, label, event);
    if (event.kind == WindowEvent::Kind::Destroyed) {
        events_->forget_window(label);
        auto it = windows_.find(label);
        if (it != windows_.end()) {
            // The handle may be the caller of this event: release it after the event is done.
            auto handle = std::shared_ptr<WindowHandle>(std::move(it->second));
            windows_.erase(it);
            backend_->post([handle] {});
        }
        if (windows_.empty()) backend_->exit(0);
    }
}

void App::page_load_started(const std::string& label) {
    if (page_load_) page_load_(*this, label);
}

void App::page_replaced(const std::string& label) { events_->forget_window(label); }

void App::page_painted(const std::string& label) {
    if (!painted_.emplace(label).second) return;
    std::vector<std::shared_ptr<std::function<void()>>> ready;
    std::erase_if(after_paint_, [&](auto& waiting) {
        if (waiting.first != label) return false;
        ready.push_back(std::move(waiting.second));
        return true;
    });
    for (auto& task : ready) run_once(task);
}

void App::after_first_paint(const std::string& label, std::chrono::milliseconds bound, std::function<void()> task) {
    if (painted_.contains(label) || !window(label)) return task();
    auto once = std::make_shared<std::function<void()>>(std::move(task));
    after_paint_.emplace_back(label, once);
    auto timer = std::make_shared<boost::asio::steady_timer>(runtime_->executor(), bound);
    timer->async_wait([this, timer, once](boost::system::error_code error) {
        if (error) return;
        backend_->post([this, once] {
            std::erase_if(after_paint_, [&](auto& waiting) { return waiting.second == once; });
            run_once(once);
        });
    });
}

void App::menu_event(const std::string& id) {
    if (menu_) menu_(*this, id);
}

Expected<void> App::start() {
    for (const auto& settings : context_.config.windows) {
        if (!settings.create) continue;
        WindowSpec spec{settings, app_url(settings.url), true};
        ZEPH_TRY(create_window(spec));
    }
    if (setup_) ZEPH_TRY(setup_(*this));
    startup_trace::mark("set-up done");
    return {};
}

int App::run() {
    if (auto started = start(); !started) {
        log_errf("Failed to setup app: {}", started.error().message);
        return kPanicExitCode;
    }
    return backend_->run();
}

AppBuilder::AppBuilder() : state_(std::make_unique<StateStore>()), commands_(std::make_unique<CommandRegistry>()) {}

AppBuilder& AppBuilder::plugin(Plugin plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

AppBuilder& AppBuilder::on_menu_event(MenuHook hook) {
    menu_ = std::move(hook);
    return *this;
}

AppBuilder& AppBuilder::on_window_event(WindowHook hook) {
    window_hook_ = std::move(hook);
    return *this;
}

AppBuilder& AppBuilder::on_page_load(PageLoadHook hook) {
    page_load_ = std::move(hook);
    return *this;
}

std::unique_ptr<App> AppBuilder::build(AppContext context, std::unique_ptr<Backend> backend, unsigned runtime_threads) {
    auto app = std::make_unique<App>(std::move(context), std::move(backend), std::move(state_), std::move(commands_),
                                     runtime_threads);
    for (auto& p : plugins_) p.install(*app);
    app->set_setup(std::move(setup_));
    app->set_menu_handler(std::move(menu_));
    app->set_window_handler(std::move(window_hook_));
    app->set_page_load_handler(std::move(page_load_));
    return app;
}

}  // namespace zeph::framework
