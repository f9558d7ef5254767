// The project commands of the page: the project folders and the shared files (over the projects
// module), and showing a file in the file manager.
#pragma once

#include <string>

#include "framework/commands.h"
#include "projects/projects.h"
#include "support/expected.h"

namespace zeph::commands {

// reveal_in_file_manager {path}: "File not found" when nothing is there; otherwise the file
// manager shows the file, and the answer does not wait for it.
Expected<void> reveal_in_file_manager(const std::string& path);

// list_project_folders, create_project_folder, list_zephfiles and reveal_in_file_manager.
void register_project_commands(framework::CommandRegistry& commands);

}  // namespace zeph::commands
