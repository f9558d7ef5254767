// Which shell a terminal runs, and the background set-up of PowerShell 7.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zeph::shell {

// The full path of the first executable `name` on the search path, or nothing.
std::optional<std::string> find_executable(std::string_view name);

// The shells tried after PowerShell 7 and the user's $SHELL, in order.
struct ShellFallbacks {
    std::optional<std::string> account_shell;  // the account database's login shell
    std::string bash = "/bin/bash";
    std::string sh = "/bin/sh";  // the last resort, taken unchecked
};
ShellFallbacks default_shell_fallbacks();

// The shell to start, announced with a "[Shell] ..." line: pwsh when it is on the search path,
// else the user's login shell ($SHELL, else the account database's), else bash, else sh.
// Looked up afresh on every call; never fails.
std::string resolve_shell();
std::string resolve_shell(const ShellFallbacks& fallbacks);

// Returns at once. When PowerShell 7 is missing and winget is there, installs it on a thread of
// its own; without winget it only says so.
void ensure_powershell7();
// The installation itself: runs winget to its end and reports how it went.
void install_powershell7();

}  // namespace zeph::shell
