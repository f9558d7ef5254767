#include "lib/setup.h"

#include <chrono>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commands/speech/speech.h"
#include "companion/commands.h"
#include "companion/server.h"
#include "companion/state/state.h"
#include "debug_log/debug_log.h"
#include "http/http_client.h"
#include "lib/menu.h"
#include "lib/open_folder.h"
#include "lib/power.h"
#include "media/devices/ffmpeg.h"
#include "mux/client/client.h"
#include "settings/settings.h"
#include "shell/shell.h"
#include "support/log.h"

namespace zeph::desktop {
namespace {

void start_task(framework::App& app, boost::asio::awaitable<void> task) {
    boost::asio::co_spawn(app.runtime().executor(), std::move(task), boost::asio::detached);
}

void listen_menu_actions(framework::App& app) {
    app.events().listen(kMenuActionEvent, [&app](const framework::Json& payload) { on_menu_action_event(app, payload); });
}

void setup_main_window(framework::App& app) {
    framework::WindowHandle* main = app.window("main");
    if (!main) return log_err("[setup] main window not found, skipping open-folder watcher");
    setup_webview_permissions(*main);
    start_open_folder_watcher(app);
}

// The companion state, registered for the commands; the server task gets the same state.
std::optional<webcam::WebcamState> create_companion_state(framework::App& app) {
    auto state = webcam::create_webcam_state(webcam::desktop_companion_app(app));
    if (!state) {
        log_errf("[Webcam Server] not started: {}", state.error().message);
        return std::nullopt;
    }
    app.states().manage<webcam::WebcamState>(*state);
    return std::move(*state);
}

// Runs once the resolver has chosen, and fetches ffmpeg only when it found none.
void start_ffmpeg_download(framework::App& app) {
    const auto* client = app.states().try_get<http::HttpClient>();
    if (!client) return;
    webcam::FfmpegSource source{settings::current().get("binaries_base_url"), settings::current().get("ffmpeg_sha256")};
    std::thread([client, source] { webcam::download_ffmpeg(webcam::FFMPEG_PATH, source, *client); }).detach();
}

}  // namespace

Expected<void> setup_app(framework::App& app) {
    auto menu = build_app_menu(app);
    listen_menu_actions(app);
    auto resources = app.resource_dir();
    if (auto bundle = commands::find_whisper_bundle(resources)) commands::offer_whisper_bundle(std::move(*bundle));
    shell::ensure_powershell7();
    prevent_sleep();
    auto companion = create_companion_state(app);
    start_task(app, log_startup(app));
    // The rest, in its order, once the first screen is drawn: the ffmpeg look-up and download,
    // the daemon's pre-start and the companion server (binding, the ZeroTier look-up,
    // advertising, the assistant's registration) start processes and threads that would take
    // the machine from the page while it comes up.
    app.after_first_paint("main", kFirstScreenWait, [&app, resources, companion] {
        std::thread(webcam::ffmpeg_resolver_thread, resources).detach();
        start_ffmpeg_download(app);
        start_task(app, prespawn_daemon());
        if (companion)
            boost::asio::post(app.runtime().executor(), [companion = *companion, executor = app.runtime().executor()] {
                webcam::run_webcam_server(companion, executor);
            });
    });
    setup_main_window(app);
    return {};
}

boost::asio::awaitable<void> prespawn_daemon() {
    auto reached = co_await mux::ensure_daemon();
    if (reached) log_out("[mux] daemon pre-spawned / reachable");
    else
        log_errf("[mux] daemon pre-spawn failed: {}  (will retry on first terminal)", reached.error().message);
}

boost::asio::awaitable<void> log_startup(framework::App& app) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::seconds(2));
    auto [error] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (error) co_return;
    debug_log::app_log(app.events(), "info", "app", kStartupMessage);
}

void setup_webview_permissions(framework::WindowHandle& window) {
    window.grant_media_requests(true);
    log_err("[webview] microphone/camera permissions auto-granted");
}

}  // namespace zeph::desktop
