// The open-folder hand-off: another program on this machine asks the running window to open a
// folder by writing its path into a file that the window polls, consumes and turns into the
// page's "open-folder" event.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "framework/app.h"

namespace zeph::desktop {

inline constexpr const char* kOpenFolderEvent = "open-folder";
// Larger hand-off files are no request of ours and are left alone.
inline constexpr std::size_t kOpenFolderMaxBytes = 64 * 1024;

// "zephforge-open-folder-<user>" in $XDG_RUNTIME_DIR, else the temporary folder; the user from
// USERNAME, else USER, else the account name, else "default".
std::filesystem::path open_folder_handoff_path();

// Reads and deletes the hand-off file at `path` and gives the folder it names, trimmed of white
// space. Only a regular file of this user's own, at most 64 KiB of UTF-8, opened without
// following a symlink, is taken; anything else stays where it is and gives nothing. A file that
// names no folder is deleted all the same.
std::optional<std::string> take_open_folder_request(const std::filesystem::path& path);

// The watcher thread: first look after 0.8 s, then every 0.5 s, an "open-folder" event for each
// request. Runs until the process ends.
void start_open_folder_watcher(framework::App& app);

}  // namespace zeph::desktop
