#include "shell/shell.h"

#include <system_error>
#include <thread>

#include "platform/platform.h"
#include "support/log.h"

namespace zeph::shell {

std::optional<std::string> find_executable(std::string_view name) {
    if (auto found = platform::find_program(name)) return found->string();
    return std::nullopt;
}

ShellFallbacks default_shell_fallbacks() {
    ShellFallbacks fallbacks;
    if (auto shell = platform::account_shell()) fallbacks.account_shell = shell->string();
    return fallbacks;
}

std::string resolve_shell() { return resolve_shell(default_shell_fallbacks()); }

std::string resolve_shell(const ShellFallbacks& fallbacks) {
    if (auto pwsh = find_executable("pwsh")) {
        log_outf("[Shell] Using PowerShell 7+: {}", *pwsh);
        return *pwsh;
    }
    for (const auto& login : {platform::env_var("SHELL"), fallbacks.account_shell}) {
        if (!login || login->empty()) continue;
        if (auto found = platform::find_program(*login)) {
            log_outf("[Shell] Using login shell: {}", found->string());
            return found->string();
        }
    }
    if (platform::find_program(fallbacks.bash)) {
        log_outf("[Shell] Using bash: {}", fallbacks.bash);
        return fallbacks.bash;
    }
    log_outf("[Shell] Falling back to {}", fallbacks.sh);
    return fallbacks.sh;
}

void ensure_powershell7() {
    if (find_executable("pwsh")) return;
    if (!find_executable("winget")) {
        log_out("[Shell] winget not available, cannot auto-install PowerShell 7+");
        return;
    }
    log_out("[Shell] PowerShell 7+ not found, installing via winget...");
    try {
        std::thread(install_powershell7).detach();
    } catch (const std::system_error& e) {
        log_errf("[Shell] Failed to start the PowerShell 7+ installation: {}", e.what());
    }
}

void install_powershell7() {
    platform::ProcessSpec spec;
    spec.program = "winget";
    spec.args = {"install",
                 "--id",
                 "Microsoft.PowerShell",
                 "--source",
                 "winget",
                 "--accept-source-agreements",
                 "--accept-package-agreements",
                 "--silent"};
    auto result = platform::run_capture(spec);
    if (!result) {
        log_errf("[Shell] Failed to run winget: {}", result.error().message);
        return;
    }
    if (result->term_signal == 0 && result->exit_code == 0) {
        log_out("[Shell] PowerShell 7+ installed successfully. Will be used on next launch.");
        return;
    }
    if (result->term_signal != 0) {
        log_errf("[Shell] PowerShell 7+ install exited with: signal: {}", result->term_signal);
    } else {
        log_errf("[Shell] PowerShell 7+ install exited with: exit code: {}", result->exit_code);
    }
}

}  // namespace zeph::shell
