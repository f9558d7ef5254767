#include "webcam/commands.h"

#include "framework/command_table.h"
#include "support/log.h"
#include "webcam/status.h"

namespace zeph::webcam {
namespace {

class DesktopCompanion final : public CompanionApp {
public:
    explicit DesktopCompanion(framework::App& app) : app_(app), events_(app.shared_events()) {}
    void emit(const std::string& event, Json payload) override { events_->emit(event, std::move(payload)); }
    void notify(const std::string& title, const std::string& body) override {
        app_.post([&app = app_, title, body] {
            if (auto shown = app.backend().notify(title, body); !shown)
                log_errf("[notify] {}", shown.error().message);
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
    framework::async_command(commands, "webcam_token", [](App& app) -> boost::asio::awaitable<Json> {
        co_return Json(*app.state<WebcamState>().token);
    });
}

}  // namespace zeph::webcam
