// Showing a file in the system's file manager: one function, its implementation picked by the
// build (a Windows one would start explorer.exe "/select,<path>").
#pragma once

#include <filesystem>
#include <string>

#include "support/expected.h"

namespace zeph::commands {

// Asks the file manager to show `file` (an absolute path that exists) selected in its folder.
// Returns without waiting for the file manager; fails with the reason when none can be started.
Expected<void> show_in_file_manager(const std::filesystem::path& file);

}  // namespace zeph::commands
