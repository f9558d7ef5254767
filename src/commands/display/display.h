// wake_display: the display woken as user activity would wake it.
#pragma once

#include "framework/commands.h"

namespace zeph::commands {

// Resets the X server's screen saver (when $DISPLAY reaches one) and tells the session's
// screen saver of user activity over the session bus (when one answers). Every failure is
// ignored. Blocks for at most a few seconds: run it off the runtime's workers.
void wake_display();

// wake_display: null, always.
void register_display_commands(framework::CommandRegistry& commands);

}  // namespace zeph::commands
