// The front end's named commands: each subsystem adds its own to the one table.
#pragma once

#include "framework/commands.h"

namespace zeph::desktop {

void register_commands(framework::CommandRegistry& commands);

}  // namespace zeph::desktop
