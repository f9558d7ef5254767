// Which mobile project a folder holds: Xcode workspaces and projects up to three levels down
// (the shallowest level with any wins), the folder of a Gradle project up to two levels down,
// and the Gradle project's name. Synchronous and stateless; what cannot be read is passed over.
// Progress goes to standard error.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/json.h"

namespace zeph::webcam::build {

namespace fs = std::filesystem;

// One item of GET /build/projects.
struct BuildProject {
    std::string name;           // the last component, extension included
    std::string path;           // full path
    std::string relative_path;  // below the searched folder
    std::string kind;           // "xcworkspace", "xcodeproj", or "project"
};
void to_json(framework::Json& out, const BuildProject& project);

// Workspaces first, then projects, each group in component-wise byte order.
std::vector<fs::path> detect_project(const fs::path& folder);
// The first folder, breadth-first, with a Gradle build file and a settings file.
std::optional<fs::path> detect_android(const fs::path& folder);
// rootProject.name from settings.gradle.kts, then settings.gradle; else the folder's name; else "app".
std::string detect_gradle_name(const fs::path& folder);

// Drops every project whose stem is a workspace's of the same level.
void drop_shadowed_projects(std::vector<fs::path>& projects, const std::set<std::string>& workspace_stems);
std::vector<BuildProject> build_project_entries(const fs::path& folder, std::vector<fs::path> candidates);

// Skipped by both walks: names beginning with "." and the tools' big folders.
bool is_skipped_name(const std::string& name);

}  // namespace zeph::webcam::build
