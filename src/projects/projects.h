// Project folders in ~/ZephForge and the files the paired phone sent into ~/ZephForge/.zephfiles:
// listing them and creating a project with its starter files, for the desktop's commands and the
// companion server's routes alike. The file system is the only state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.h"
#include "projects/folder_name.h"
#include "support/expected.h"

namespace zeph::projects {

struct ProjectFolder {
    std::string name;
    std::string path;
};
void to_json(framework::Json& out, const ProjectFolder& folder);

// Keys in byte order, as the page and the phone have always had them.
struct ReceivedFileEntry {
    std::uint64_t modified = 0;  // Unix seconds; 0 before the epoch
    std::string name;
    std::string path;
    std::uint64_t size = 0;
};
void to_json(framework::Json& out, const ReceivedFileEntry& entry);

// <home>/ZephForge and <home>/ZephForge/.zephfiles, as the file system names them.
std::string projects_dir();
std::string zephfiles_dir();

// list_project_folders: the folders (links followed) of the projects folder, none beginning with
// ".", by lower-cased name. Creates the projects folder first; never fails.
std::vector<ProjectFolder> list_project_folders();

// create_project_folder {name}: the new folder's path, with .gitignore, CLAUDE.md and AGENTS.md
// in it. "A project named '<folder name>' already exists" when anything is in its place, also
// when another creation of it wins a race; "Failed to create folder: <reason>".
Expected<std::string> create_project_folder(std::string_view name);

// list_zephfiles: the plain files (links followed) of the shared-files folder, newest first;
// [] when it is missing, and it is not created.
std::vector<ReceivedFileEntry> list_zephfiles();

// The starter files of a new project.
extern const std::string_view kStarterGitignore;
extern const std::string_view kAssistantInstructions;  // after the "# CLAUDE.md" or "# AGENTS.md" heading

}  // namespace zeph::projects
