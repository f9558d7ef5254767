// The front end's companion commands, and the desktop behind the server's CompanionApp.
#pragma once

#include <memory>

#include "companion/state/state.h"
#include "framework/app.h"

namespace zeph::webcam {

// Events through the application's bus; notifications on the main loop.
std::shared_ptr<CompanionApp> desktop_companion_app(framework::App& app);

// The webcam_* commands, on the managed WebcamState.
void register_webcam_commands(framework::CommandRegistry& commands);

}  // namespace zeph::webcam
