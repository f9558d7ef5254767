// The front end's terminal and session commands.
#pragma once

#include "framework/commands.h"

namespace zeph::pty {

// create_pty (async), write_pty, resize_pty, close_pty and list_sessions (sync).
void register_commands(framework::CommandRegistry& commands);

}  // namespace zeph::pty
