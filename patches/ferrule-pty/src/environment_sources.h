// Where a new command's environment comes from besides the program's own: the machine's and
// the user's settings, which this system does not have (its implementation gives none).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ferrule_pty/windows_command.h"

namespace ferrule::pty::detail {

std::vector<windows::RegistryValue> machine_environment_values();
std::vector<windows::RegistryValue> user_environment_values();
// %NAME% expansion against the program's own environment.
std::string expand_environment_strings(std::string_view text);

}  // namespace ferrule::pty::detail
