// What the environment gives this program: its system's name, its variables, the well-known
// folders and its own executable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected.h"

namespace zeph::platform {

namespace fs = std::filesystem;

// The system this program runs on, as session records name it: "linux", "macos" or "windows".
#if defined(_WIN32)
inline constexpr std::string_view PLATFORM_NAME = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view PLATFORM_NAME = "macos";
#else
inline constexpr std::string_view PLATFORM_NAME = "linux";
#endif

// An environment variable, or nothing when unset.
std::optional<std::string> env_var(std::string_view name);

// The user's home folder: $HOME when it is an absolute path, else the account database's.
std::optional<fs::path> home_dir();

// The per-user local application-data folder: $XDG_DATA_HOME when absolute, else ~/.local/share.
// Nothing is created.
std::optional<fs::path> local_data_dir();

// The system's temporary folder: $TMPDIR when absolute, else /tmp.
fs::path temp_dir();

// This program's own folder for short-lived files, which other users cannot list or enter:
// $XDG_RUNTIME_DIR/zephforge when that is an absolute path, else ~/.cache/ZephForge; made
// (mode 0700) when missing. Fails when it cannot be made or is not a private folder of ours.
Expected<fs::path> private_temp_dir();

// The program's own environment, one "NAME=value" string per variable, in the system's order.
std::vector<std::string> environment_strings();

// The path of the running executable.
std::optional<fs::path> current_executable();

}  // namespace zeph::platform
