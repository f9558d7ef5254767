#include "companion/commands.h"

#include "companion/routes/webcam/media.h"
#include "companion/routes/webcam/status.h"
#include "framework/command_table.h"
#include "media/devices/ffmpeg.h"
#include "media/mjpeg.h"
#include "support/blocking.h"
#include "support/log.h"

namespace zeph::webcam {
namespace {

class DesktopCompanion final : public CompanionApp {
public:
    explicit DesktopCompanion(framework::App& app) : app_(app), events_(app.shared_events()) {}
    void emit(const std::string& event, Json payload) override { events_->emit(event, std::move(payload)); }
    void notify(const std::string& title, const std::string& body) override {
        app_.post([&app = app_, title, body] {
            if (auto shown = app.backend().notify(title, body); !shown) log_errf("[notify] {}", shown.error().message);
        });
    }

private:
    framework::App& app_;
    std::shared_ptr<framework::EventBus> events_;
};

}  // namespace

std::shared_ptr<CompanionApp> desktop_companion_app(framework::App& app) { return std::make_shared<DesktopCompanion>(app); }

void register_webcam_commands(framework::CommandRegistry& commands) {
    using framework::App;
    framework::async_command(commands, "webcam_status", [](App& app) -> boost::asio::awaitable<Json> {
        auto& state = app.state<WebcamState>();
        auto inner = co_await state.inner->async_lock();
        co_return webcam_status_value(*inner, *state.token);
    });
    framework::async_command(commands, "webcam_token",
                             [](App& app) -> boost::asio::awaitable<Json> { co_return Json(*app.state<WebcamState>().token); });
    framework::async_command(commands, "webcam_devices", [](App&) -> boost::asio::awaitable<Expected<Json>> {
        auto listing = [] { return list_devices(ffmpeg_program()); };
        ZEPH_CO_TRY(auto list, co_await run_blocking(std::move(listing)));
        co_return device_list_value(list);
    });
    framework::async_command(commands, "webcam_list_windows", [](App&) -> boost::asio::awaitable<Expected<Json, std::string>> {
        auto listing = [] { return list_windows(); };
        auto windows = co_await run_blocking(std::move(listing));
        if (!windows) co_return Unexpected("Failed to list windows: " + windows.error().message);
        co_return windows_value(*windows);
    });
    framework::async_command(
        commands, "webcam_configure", {"videoDevice", "audioDevice", "resolution", "framerate", "sourceType"},
        [](App& app, std::optional<std::string> video_device, std::optional<std::string> audio_device,
           std::optional<std::string> resolution, std::optional<std::uint32_t> framerate,
           std::optional<std::string> source_type) -> boost::asio::awaitable<Expected<Json>> {
            auto& state = app.state<WebcamState>();
            ConfigureRequest request{video_device, std::nullopt, audio_device, resolution, source_type, framerate};
            auto inner = co_await state.inner->async_lock();
            // The page stops a running stream itself before it changes the kind.
            ZEPH_CO_TRY(inner->settings, configured_settings(inner->settings, request, false));
            ZEPH_CO_CHECK(save_webcam_settings(inner->settings));
            co_return Json{{"settings", webcam_settings_to_value(inner->settings)}, {"status", "ok"}};
        });
    framework::async_command(commands, "webcam_start", [](App& app) -> boost::asio::awaitable<Expected<Json>> {
        ZEPH_CO_CHECK(co_await start_streaming_async(app.state<WebcamState>()));
        co_return Json{{"status", "started"}};
    });
    // The page's preview names its stream; closing it ends that stream here.
    framework::async_command(commands, "webcam_end_viewer", {"viewer"},
                             [](App& app, std::string viewer) -> boost::asio::awaitable<Json> {
                                 co_return Json(app.state<WebcamState>().named_viewers->end(viewer));
                             });
    framework::async_command(commands, "webcam_stop", [](App& app) -> boost::asio::awaitable<Json> {
        auto& state = app.state<WebcamState>();
        auto inner = co_await state.inner->async_lock();
        stop_capture(*inner);
        co_return Json{{"status", "stopped"}};
    });
}

}  // namespace zeph::webcam
