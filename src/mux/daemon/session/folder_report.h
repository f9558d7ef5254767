// Makes a session's shell report its working folder before every prompt, with the OSC 7
// sequence that the output reader follows. PowerShell gets a prompt function on its command
// line; bash and zsh get generated start-up files that first run the user's own (which are never
// changed) and then add a prompt hook. Other shells start as they are.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "ferrule_pty/command.h"

namespace zeph::mux {

enum class ShellKind { PowerShell, Bash, Zsh, Other };

// By the shell's path: "pwsh.exe" or "powershell.exe" at the end in any letter case, or a last
// component of exactly "pwsh"; "bash"; "zsh".
ShellKind shell_kind(std::string_view shell_path);

// The PowerShell prompt function that reports the folder.
inline constexpr std::string_view POWERSHELL_PROMPT =
    "function global:prompt { [char]27 + ']7;' + $PWD.Path + [char]7 + 'PS ' + $PWD.Path + '> ' }";

// <local data>/ZephForge/shell, where the generated start-up files live (folder 0700, files
// 0600); nothing when the data folder is unknown.
std::optional<std::filesystem::path> shell_files_dir();

// Adds the arguments or environment that switch the report on. When the generated files cannot
// be written, says so on standard error and leaves the command as it is.
void add_folder_reporting(ferrule::pty::PtyCommand& command, std::string_view shell_path);

}  // namespace zeph::mux
