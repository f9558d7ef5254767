#include "mux/daemon/session/folder_report.h"

#include <system_error>

#include "platform/platform.h"
#include "support/log.h"
#include "support/strings.h"

namespace zeph::mux {
namespace {

namespace fs = std::filesystem;

// Sourced by bash in place of ~/.bashrc; bash itself still reads /etc/bash.bashrc first.
constexpr std::string_view BASH_RC = R"(# Written by zeph-mux for the shells of its sessions: the user's own ~/.bashrc,
# then a working-folder report (OSC 7) before every prompt.
[ -f ~/.bashrc ] && . ~/.bashrc
__zeph_osc7() {
    local LC_ALL=C
    local s=$PWD out= c i
    for (( i = 0; i < ${#s}; i++ )); do
        c=${s:i:1}
        case $c in
            [-/._~A-Za-z0-9]) out+=$c ;;
            *) printf -v c '%%%02X' "'$c"; out+=$c ;;
        esac
    done
    printf '\033]7;file://%s%s\a' "${HOSTNAME-}" "$out"
}
if [[ -n ${PROMPT_COMMAND-} ]]; then PROMPT_COMMAND+=$'\n'__zeph_osc7; else PROMPT_COMMAND=__zeph_osc7; fi
)";

// zsh finds these through ZDOTDIR. Each runs the user's file of the same name from the user's
// own folder, and .zshenv hands ZDOTDIR back to this folder only so that .zshrc is read here.
constexpr std::string_view ZSH_ENV = R"(# Written by zeph-mux for the shells of its sessions.
__zeph_zdotdir=$ZDOTDIR
if [[ -n ${_ZEPH_USER_ZDOTDIR-} ]]; then ZDOTDIR=$_ZEPH_USER_ZDOTDIR; __zeph_had_zdotdir=1; else ZDOTDIR=$HOME; __zeph_had_zdotdir=; fi
unset _ZEPH_USER_ZDOTDIR
[[ -f $ZDOTDIR/.zshenv ]] && source "$ZDOTDIR/.zshenv"
__zeph_user_zdotdir=$ZDOTDIR
if [[ -o interactive ]]; then ZDOTDIR=$__zeph_zdotdir; fi
unset __zeph_zdotdir
)";

constexpr std::string_view ZSH_RC = R"(# Written by zeph-mux for the shells of its sessions: the user's own .zshrc,
# then a working-folder report (OSC 7) before every prompt.
ZDOTDIR=$__zeph_user_zdotdir
unset __zeph_user_zdotdir
[[ -f $ZDOTDIR/.zshrc ]] && source "$ZDOTDIR/.zshrc"
[[ -z $__zeph_had_zdotdir && $ZDOTDIR == $HOME ]] && unset ZDOTDIR
unset __zeph_had_zdotdir
__zeph_osc7() {
    emulate -L zsh
    local LC_ALL=C
    local s=$PWD out= c i
    for (( i = 1; i <= ${#s}; i++ )); do
        c=${s[i]}
        case $c in
            ([-/._~A-Za-z0-9]) out+=$c ;;
            (*) printf -v c '%%%02X' "'$c"; out+=$c ;;
        esac
    done
    printf '\e]7;file://%s%s\a' "$HOST" "$out"
}
autoload -Uz add-zsh-hook
add-zsh-hook precmd __zeph_osc7
)";

constexpr platform::AtomicWriteOptions PRIVATE_FILE = {.mode = 0600, .private_parents = true};

std::string_view last_component(std::string_view path) {
    auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool ends_with_lowered(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    return equals_ignore_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

// Writes `files` (name, text) into `dir`, which ends up 0700 whoever made it.
Expected<void> write_private(const fs::path& dir, std::initializer_list<std::pair<std::string_view, std::string_view>> files) {
    if (auto made = platform::make_directories(dir, /*private_dirs=*/true); !made) return made;
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return fail(Error::from_os(ec.value(), dir.string()));
    for (auto [name, text] : files)
        if (auto written = platform::write_file_atomic(dir / name, text, PRIVATE_FILE); !written) return written;
    return {};
}

}  // namespace

ShellKind shell_kind(std::string_view shell_path) {
    // The suffixes are ASCII and no other character lowers to one of their letters, so
    // lowering ASCII is enough.
    if (ends_with_lowered(shell_path, "pwsh.exe") || ends_with_lowered(shell_path, "powershell.exe") ||
        last_component(shell_path) == "pwsh")
        return ShellKind::PowerShell;
    if (last_component(shell_path) == "bash") return ShellKind::Bash;
    if (last_component(shell_path) == "zsh") return ShellKind::Zsh;
    return ShellKind::Other;
}

std::optional<fs::path> shell_files_dir() {
    auto base = platform::local_data_dir();
    if (!base) return std::nullopt;
    return *base / "ZephForge" / "shell";
}

void add_folder_reporting(ferrule::pty::PtyCommand& command, std::string_view shell_path) {
    const ShellKind kind = shell_kind(shell_path);
    if (kind == ShellKind::PowerShell) {
        command.add_arg("-NoExit");
        command.add_arg("-Command");
        command.add_arg(POWERSHELL_PROMPT);
        return;
    }
    if (kind == ShellKind::Other) return;
    auto dir = shell_files_dir();
    if (!dir) return;
    if (kind == ShellKind::Bash) {
        if (auto written = write_private(*dir, {{"bashrc", BASH_RC}}); !written) {
            log_errf("[daemon] cannot write the shell start-up file: {}", written.error().message);
            return;
        }
        command.add_arg("--rcfile");
        command.add_arg((*dir / "bashrc").string());
        return;
    }
    const fs::path zdotdir = *dir / "zsh";
    auto written = write_private(*dir, {});
    if (written) written = write_private(zdotdir, {{".zshenv", ZSH_ENV}, {".zshrc", ZSH_RC}});
    if (!written) {
        log_errf("[daemon] cannot write the shell start-up files: {}", written.error().message);
        return;
    }
    if (auto own = command.lookup_env("ZDOTDIR"); own && !own->empty()) command.set_env("_ZEPH_USER_ZDOTDIR", *own);
    command.set_env("ZDOTDIR", zdotdir.string());
}

}  // namespace zeph::mux
