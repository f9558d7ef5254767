#include "companion/routes/build/projects.h"

#include <algorithm>
#include <system_error>

#include "platform/platform.h"
#include "support/log.h"
#include "support/strings.h"
#include "support/utf8.h"

namespace zeph::webcam::build {
namespace {

std::string text_of(const fs::path& path) { return utf8_lossy(path.native()); }

// The text after the last "." of a name whose "." is not its first character.
std::optional<std::string> extension_of(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name == "..") return std::nullopt;
    auto ext = name.substr(dot + 1);
    if (!is_valid_utf8(ext)) return std::nullopt;
    return ext;
}

std::string stem_of(const fs::path& path) { return text_of(path.filename().stem()); }

bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// A folder's entries in the order the file system lists them; an unreadable folder has none.
std::vector<fs::path> entries_of(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        out.push_back(it->path());
    }
    return out;
}

void sort_by_components(std::vector<fs::path>& paths) {
    // path::compare goes component by component.
    std::stable_sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; });
}

}  // namespace

void to_json(framework::Json& out, const BuildProject& project) {
    out = framework::Json{
        {"name", project.name}, {"path", project.path}, {"relative_path", project.relative_path}, {"kind", project.kind}};
}

bool is_skipped_name(const std::string& name) {
    if (name.empty()) return false;
    return name.front() == '.' || name == "Pods" || name == "build" || name == "DerivedData" || name == "node_modules";
}

std::vector<fs::path> detect_project(const fs::path& folder) {
    log_errf("[build:detect_project] Searching for Xcode project in {}", text_of(folder));
    std::vector<fs::path> level = {folder};
    for (int depth = 0; depth < 3; ++depth) {
        std::vector<fs::path> workspaces, projects, next;
        for (const auto& dir : level) {
            const bool in_project = extension_of(utf8_lossy(dir.filename().native())) == "xcodeproj";
            for (const auto& entry : entries_of(dir)) {
                const std::string name = utf8_lossy(entry.filename().native());
                if (is_skipped_name(name)) continue;
                const auto ext = extension_of(name);
                if (ext == "xcodeproj") {
                    log_errf("[build:detect_project] Found xcodeproj at depth {}: {}", depth, text_of(entry));
                    projects.push_back(entry);
                } else if (ext == "xcworkspace") {
                    if (name.find("Pods") != std::string::npos || in_project) continue;
                    log_errf("[build:detect_project] Found workspace at depth {}: {}", depth, text_of(entry));
                    workspaces.push_back(entry);
                } else if (is_folder(entry)) {
                    next.push_back(entry);
                }
            }
        }
        sort_by_components(workspaces);
        sort_by_components(projects);
        std::set<std::string> stems;
        for (const auto& w : workspaces) stems.insert(stem_of(w));
        drop_shadowed_projects(projects, stems);
        if (workspaces.empty() && projects.empty()) {
            level = std::move(next);
            continue;
        }
        std::vector<fs::path> candidates = std::move(workspaces);
        candidates.insert(candidates.end(), projects.begin(), projects.end());
        for (const auto& c : candidates) log_errf("[build:detect_project] Using candidate at depth {}: {}", depth, text_of(c));
        return candidates;
    }
    log_err("[build:detect_project] No Xcode project found");
    return {};
}

std::optional<fs::path> detect_android(const fs::path& folder) {
    log_errf("[build:detect_android] Searching for Gradle project in {}", text_of(folder));
    std::vector<fs::path> level = {folder};
    for (int depth = 0; depth < 3; ++depth) {
        std::vector<fs::path> next;
        for (const auto& dir : level) {
            const bool has_build = path_exists(dir / "build.gradle") || path_exists(dir / "build.gradle.kts");
            const bool has_settings = path_exists(dir / "settings.gradle") || path_exists(dir / "settings.gradle.kts");
            if (has_build && has_settings) {
                log_errf("[build:detect_android] Found Gradle project at depth {}: {}", depth, text_of(dir));
                return dir;
            }
            for (const auto& entry : entries_of(dir))
                if (is_folder(entry) && !is_skipped_name(utf8_lossy(entry.filename().native()))) next.push_back(entry);
        }
        level = std::move(next);
    }
    log_err("[build:detect_android] No Gradle project found");
    return std::nullopt;
}

std::string detect_gradle_name(const fs::path& folder) {
    for (const char* file : {"settings.gradle.kts", "settings.gradle"}) {
        auto text = platform::read_regular_file(folder / file);
        if (!text || !is_valid_utf8(*text)) continue;
        std::string_view rest = *text;
        while (!rest.empty()) {
            auto feed = rest.find('\n');
            auto line = rest.substr(0, feed);
            rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
            if (line.ends_with('\r')) line.remove_suffix(1);
            line = trim_unicode_space(line);
            if (!line.starts_with("rootProject.name")) continue;
            auto eq = line.find('=');
            if (eq == std::string_view::npos) continue;
            auto value = line.substr(eq + 1);
            value = value.substr(0, value.find('='));
            value = trim_ascii(value, " \"'");
            if (value.empty()) continue;
            log_errf("[build:detect_gradle_name] Found project name: {}", value);
            return std::string(value);
        }
    }
    std::string name = folder.filename().native();
    if (name.empty() || !is_valid_utf8(name)) name = "app";
    log_errf("[build:detect_gradle_name] Using directory name as fallback: {}", name);
    return name;
}

void drop_shadowed_projects(std::vector<fs::path>& projects, const std::set<std::string>& workspace_stems) {
    std::erase_if(projects,
                  [&](const fs::path& p) { return !p.filename().stem().empty() && workspace_stems.count(stem_of(p)) > 0; });
}

std::vector<BuildProject> build_project_entries(const fs::path& folder, std::vector<fs::path> candidates) {
    std::vector<BuildProject> out;
    for (auto& candidate : candidates) {
        BuildProject project;
        project.path = text_of(candidate);
        // Component-wise: the folder's components must all lead the candidate's.
        auto [f, c] = std::mismatch(folder.begin(), folder.end(), candidate.begin(), candidate.end());
        if (f == folder.end() || (std::next(f) == folder.end() && f->empty())) {
            fs::path below;
            for (; c != candidate.end(); ++c) below /= *c;
            project.relative_path = text_of(below);
        } else {
            project.relative_path = project.path;
        }
        project.name = candidate.has_filename() ? text_of(candidate.filename()) : project.relative_path;
        auto ext = extension_of(utf8_lossy(candidate.filename().native()));
        project.kind = ext ? *ext : "project";
        out.push_back(std::move(project));
    }
    return out;
}

}  // namespace zeph::webcam::build
