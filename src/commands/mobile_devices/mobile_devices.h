// The phones a build can install on, for the front end: list_android_devices and list_ios_devices.
#pragma once

#include "framework/commands.h"

namespace zeph::commands {

void register_mobile_device_commands(framework::CommandRegistry& commands);

}  // namespace zeph::commands
