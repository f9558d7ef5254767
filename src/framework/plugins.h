// The framework's own commands, "plugin:<module>|<command>". The core modules (app, event,
// window) come with every application; shell, dialog and notification are added by choice.
#pragma once

#include "framework/app.h"

namespace zeph::framework::plugins {

// The framework's own version, answered by "plugin:app|framework_version".
inline constexpr std::string_view kFrameworkVersion = "1.0.0";

void install_core(App& app);

Plugin shell();
Plugin dialog();
Plugin notification();

}  // namespace zeph::framework::plugins
