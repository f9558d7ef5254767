#include "projects/projects.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/platform.h"
#include "support/unicode.h"
#include "support/utf8.h"

namespace zeph::projects {

namespace fs = std::filesystem;
using framework::Json;

const std::string_view kStarterGitignore =
    "# Dependencies\n"
    "node_modules/\n"
    ".pnp.*\n"
    "\n"
    "# Build output\n"
    ".next/\n"
    "out/\n"
    "dist/\n"
    "build/\n"
    ".turbo/\n"
    ".vercel/\n"
    ".output/\n"
    ".nuxt/\n"
    "\n"
    "# Secrets and env files\n"
    ".env\n"
    ".env.local\n"
    ".env.*.local\n"
    ".env.production\n"
    ".env.development\n"
    ".env.staging\n"
    "*.pem\n"
    "*.key\n"
    "*.p12\n"
    "*.pfx\n"
    "\n"
    "# OS files\n"
    ".DS_Store\n"
    "Thumbs.db\n"
    "\n"
    "# IDE\n"
    ".idea/\n"
    ".vscode/\n"
    "*.swp\n"
    "*.swo\n"
    "\n"
    "# Debug / logs\n"
    "npm-debug.log*\n"
    "yarn-debug.log*\n"
    "yarn-error.log*\n"
    ".pnpm-debug.log*\n"
    "\n"
    "# Test coverage\n"
    "coverage/\n"
    "\n"
    "# Misc\n"
    "*.tsbuildinfo\n";

const std::string_view kAssistantInstructions =
    "Do NOT push to git unless explicitly told to.\n"
    "\n"
    "When asked to build a website, default to Next.js (App Router) with Tailwind CSS, optimized for deployment on "
    "Vercel. Only use a different stack if the user explicitly requests one.\n"
    "\n"
    "## Running the project\n"
    "\n"
    "Look at the project files and figure out what kind of project this is, then run the right dev server or start "
    "command. Keep it running. Do NOT open a browser window, the user has a built in preview panel that will auto "
    "detect the server URL. If a server is already running, restart it to pick up the latest changes.\n"
    "\n"
    "## Viewing the preview / screen\n"
    "\n"
    "You have a screencapture MCP tool available. When the user asks you to look at, view, see, review, or check their "
    "screen, preview, website, app, or design, use the `screencapture` MCP tool to take a snapshot. This captures the "
    "preview window and returns a JPEG image you can analyze.\n"
    "\n"
    "Examples of when to use it:\n"
    "- \"Can you see my screen?\"\n"
    "- \"What does my website look like?\"\n"
    "- \"Review my design\"\n"
    "- \"Check the preview\"\n"
    "- \"Look at what I have so far\"\n"
    "- \"View my app\"\n"
    "- \"See the current state\"\n"
    "\n"
    "Just call the screencapture tool, it will return an image of whatever is currently showing in the preview "
    "panel.\n";

namespace {

// The file system's own bytes: only what is handed out is made text.
std::string home_bytes() {
    auto home = platform::home_dir();
    return home ? home->string() : std::string("/");
}

std::string join(std::string base, std::string_view name) {
    if (!base.ends_with('/')) base.push_back('/');
    base.append(name);
    return base;
}

std::string os_error_text(int code) { return Error::from_os(code).message; }

// Writes a starter file only where nothing is yet ("x": never over something); a failure
// leaves the project as it is.
void write_new_file(const std::string& path, std::string_view text) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "wbx"), &std::fclose);
    if (file) std::fwrite(text.data(), 1, text.size(), file.get());
}

std::uint64_t unix_seconds(fs::file_time_type time) {
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(time).time_since_epoch());
    return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

// The entries of a folder by name, in the listing's order; none when it cannot be read.
std::vector<std::string> entry_names(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().string());
    return names;
}

}  // namespace

void to_json(Json& out, const ProjectFolder& folder) { out = Json{{"name", folder.name}, {"path", folder.path}}; }

void to_json(Json& out, const ReceivedFileEntry& entry) {
    out = Json{{"modified", entry.modified}, {"name", entry.name}, {"path", entry.path}, {"size", entry.size}};
}

std::string projects_dir() { return join(home_bytes(), "ZephForge"); }
std::string zephfiles_dir() { return join(home_bytes(), "ZephForge/.zephfiles"); }

std::vector<ProjectFolder> list_project_folders() {
    const std::string dir = projects_dir();
    (void)platform::make_directories(dir);
    std::vector<ProjectFolder> folders;
    for (auto& raw : entry_names(dir)) {
        const std::string path = join(dir, raw);
        std::error_code ec;
        if (!fs::is_directory(path, ec)) continue;
        std::string name = utf8_lossy(raw);
        if (name.starts_with('.')) continue;
        folders.push_back({std::move(name), utf8_lossy(path)});
    }
    std::vector<std::pair<std::string, std::size_t>> keys;
    for (std::size_t i = 0; i < folders.size(); ++i) keys.emplace_back(to_lower_full(folders[i].name), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ProjectFolder> sorted;
    for (auto& [key, i] : keys) sorted.push_back(std::move(folders[i]));
    return sorted;
}

Expected<std::string> create_project_folder(std::string_view typed) {
    auto name = project_folder_name(typed);
    if (!name) return name;
    const std::string dir = projects_dir();
    const std::string path = join(dir, *name);
    const std::string exists = "A project named '" + *name + "' already exists";
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path, ec))) return fail(ErrorKind::AlreadyExists, exists);
    if (auto parents = platform::make_directories(dir); !parents)
        return fail(parents.error().kind,
                    "Failed to create folder: " +
                        (parents.error().os_code ? os_error_text(parents.error().os_code) : parents.error().message),
                    parents.error().os_code);
    // The folder itself must be new: of two creations of one name, only one makes it.
    const bool made = fs::create_directory(path, ec);
    if (ec == std::errc::file_exists || (!ec && !made)) return fail(ErrorKind::AlreadyExists, exists);
    if (ec) return fail(kind_from_os(ec.value()), "Failed to create folder: " + os_error_text(ec.value()), ec.value());
    write_new_file(join(path, ".gitignore"), kStarterGitignore);
    write_new_file(join(path, "CLAUDE.md"), "# CLAUDE.md\n\n" + std::string(kAssistantInstructions));
    write_new_file(join(path, "AGENTS.md"), "# AGENTS.md\n\n" + std::string(kAssistantInstructions));
    return utf8_lossy(path);
}

std::vector<ReceivedFileEntry> list_zephfiles() {
    const std::string dir = zephfiles_dir();
    std::vector<ReceivedFileEntry> files;
    for (auto& raw : entry_names(dir)) {
        const std::string path = join(dir, raw);
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) continue;
        const auto size = fs::file_size(path, ec);
        if (ec) continue;
        const auto modified = fs::last_write_time(path, ec);
        if (ec) continue;
        files.push_back({unix_seconds(modified), utf8_lossy(raw), utf8_lossy(path), size});
    }
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.modified > b.modified; });
    return files;
}

}  // namespace zeph::projects
