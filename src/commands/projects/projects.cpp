#include "commands/projects/projects.h"

#include <filesystem>

#include "commands/projects/file_manager.h"
#include "framework/command_table.h"

namespace zeph::commands {

namespace fs = std::filesystem;

Expected<void> reveal_in_file_manager(const std::string& path) {
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec)) return fail(ErrorKind::NotFound, "File not found");
    return show_in_file_manager(fs::absolute(path, ec));
}

void register_project_commands(framework::CommandRegistry& commands) {
    framework::sync_command(commands, "list_project_folders", [](framework::App&) { return projects::list_project_folders(); });
    framework::sync_command(commands, "create_project_folder", {"name"},
                            [](framework::App&, std::string name) { return projects::create_project_folder(name); });
    framework::sync_command(commands, "list_zephfiles", [](framework::App&) { return projects::list_zephfiles(); });
    framework::sync_command(commands, "reveal_in_file_manager", {"path"},
                            [](framework::App&, std::string path) { return reveal_in_file_manager(path); });
}

}  // namespace zeph::commands
