#include "commands/mobile_devices/mobile_devices.h"

#include "companion/routes/build/devices.h"
#include "framework/command_table.h"
#include "support/blocking.h"

namespace zeph::commands {

void register_mobile_device_commands(framework::CommandRegistry& commands) {
    using framework::App;
    using framework::Json;
    framework::async_command(commands, "list_android_devices", [](App&) -> boost::asio::awaitable<Expected<Json>> {
        // adb may first start its server: the wait is kept off the runtime's workers.
        auto list = [] { return webcam::build::list_android_devices(); };
        ZEPH_CO_TRY(auto devices, co_await run_blocking(list));
        co_return Json(devices);
    });
    framework::async_command(commands, "list_ios_devices",
                             [](App&) -> boost::asio::awaitable<Json> { co_return Json(webcam::build::list_ios_devices()); });
}

}  // namespace zeph::commands
