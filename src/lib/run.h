// Start-up of the desktop program.
#pragma once

#include "lib/app_config.h"

namespace zeph::desktop {

// The whole start of the program: never returns; the process ends with the event loop's
// exit code (0 on a normal end), or 101 when start-up fails.
[[noreturn]] void run_app();

// run_app over the given front end; returns the exit code instead of ending the process.
int run_app_with(EmbeddedAssets assets);

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

}  // namespace zeph::desktop
