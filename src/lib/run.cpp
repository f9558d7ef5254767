#include "lib/run.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "debug_log/debug_log.h"
#include "env_vault/state.h"
#include "framework/app.h"
#include "framework/gtk/gtk_backend.h"
#include "framework/plugins.h"
#include "http/http_client.h"
#include "lib/commands.h"
#include "lib/embedded_assets.h"
#include "lib/menu.h"
#include "lib/setup.h"
#include "platform/platform.h"
#include "preview/docking.h"
#include "pty/pty_state.h"
#include "settings/settings.h"
#include "support/log.h"
#include "support/startup_trace.h"

namespace zeph::desktop {

int run_app_with(EmbeddedAssets assets) {
    namespace fw = framework;
    // Terminals, files and the companion server's connections all take descriptors; the soft
    // limit is often far below the hard one.
    if (auto limit = platform::raise_open_files_limit(); !limit)
        log_errf("cannot raise the open files limit: {}", limit.error().message);
    fw::AppBuilder builder;
    builder.plugin(fw::plugins::shell()).plugin(fw::plugins::dialog()).plugin(fw::plugins::notification());

    builder.manage<pty::PtyState>();
    auto http_client = http::HttpClient::create();
    if (!http_client) {
        log_errf("failed to create the HTTP client: {}", http_client.error().message);
        return fw::kPanicExitCode;
    }
    builder.manage<http::HttpClient>(std::move(*http_client));
    builder.manage<env_vault::EnvVaultState>();
    // A reload starts the page's tab ids again: the old page's terminals must not live on
    // under the new page's tabs.
    builder.on_page_load([](fw::App& app, const std::string& label) {
        if (label != "main") return;
        if (auto closed = pty::close_page_terminals(app.state<pty::PtyState>(), app.events()); !closed)
            log_errf("[pty] closing the old page's terminals failed: {}", closed.error().message);
    });

    register_commands(builder.commands());
    builder.setup(setup_app);
    builder.on_menu_event([](fw::App& app, const std::string& id) { handle_menu_action(app, id); });
    builder.on_window_event(preview::handle_window_event);

    std::optional<Expected<AppContext>> built;
    auto thread = platform::run_on_thread("app-context", kContextThreadStack, [&] {
        try {
            built = context_thread_body(std::move(assets));
        } catch (const std::exception& e) {
            built = fail(ErrorKind::Other, e.what());
        } catch (...) {
            built = fail(ErrorKind::Other, "unknown failure");
        }
    });
    if (!thread) {
        log_err("unable to create thread with 8MiB stack");
        return fw::kPanicExitCode;
    }
    if (!built || !*built) {
        log_errf("the generated application context panicked during its creation: {}",
                 built ? built->error().message : "no context");
        return fw::kPanicExitCode;
    }
    startup_trace::mark("app context built");

    // The settings table is read here, once; the page gets its share through the bridge.
    (**built).page_settings = settings::current().page_values().dump();
    startup_trace::mark("settings read");
    startup_trace::set_writer([](std::string_view line) { debug_log::append_debug_log(line); });

    auto backend = fw::gtk::make_backend(**built);
    if (!backend) {
        log_errf("error while running application: {}", backend.error().message);
        return fw::kPanicExitCode;
    }
    auto app = builder.build(std::move(**built), std::move(*backend));
    int code = app->run();
    // The process ends with the loop: no clean-up of windows, tasks or threads still running.
    (void)app.release();
    return code;
}

void run_app() {
    int code = run_app_with(embedded_assets());
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace zeph::desktop
