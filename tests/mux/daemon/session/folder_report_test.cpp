#include "mux/daemon/session/folder_report.h"

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/temp_home.h"

namespace zeph::mux {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

TEST(FolderReport, ShellKindByPath) {
    struct Row {
        const char* path;
        ShellKind kind;
    } rows[] = {
        {"C:\\Program Files\\PowerShell\\7\\PWSH.EXE", ShellKind::PowerShell},
        {"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\PowerShell.exe", ShellKind::PowerShell},
        {"/usr/bin/pwsh", ShellKind::PowerShell},
        {"pwsh", ShellKind::PowerShell},
        {"/usr/bin/PWSH", ShellKind::Other},
        {"/usr/bin/pwsh-preview", ShellKind::Other},
        {"C:\\Windows\\System32\\cmd.exe", ShellKind::Other},
        {"/bin/bash", ShellKind::Bash},
        {"/usr/bin/zsh", ShellKind::Zsh},
        {"/bin/sh", ShellKind::Other},
        {"/usr/bin/fish", ShellKind::Other},
    };
    for (const auto& row : rows) EXPECT_EQ(shell_kind(row.path), row.kind) << row.path;
}

TEST(FolderReport, PowerShellGetsThePromptFunction) {
    test::TempHome home;
    auto command = ferrule::pty::command_new("/usr/bin/pwsh");
    add_folder_reporting(command, "/usr/bin/pwsh");
    ASSERT_EQ(command.args().size(), 4u);
    EXPECT_EQ(command.args()[1], "-NoExit");
    EXPECT_EQ(command.args()[2], "-Command");
    EXPECT_EQ(command.args()[3], "function global:prompt { [char]27 + ']7;' + $PWD.Path + [char]7 + 'PS ' + $PWD.Path + '> ' }");

    auto other = ferrule::pty::command_new("/bin/sh");
    add_folder_reporting(other, "/bin/sh");
    EXPECT_EQ(other.args().size(), 1u);
}

TEST(FolderReport, BashAndZshGetPrivateGeneratedFilesAndTheUsersStayUntouched) {
    test::TempHome home;
    const fs::path bashrc = home.path() / "home" / ".bashrc";
    std::ofstream(bashrc) << "echo mine\n";

    auto bash = ferrule::pty::command_new("/bin/bash");
    add_folder_reporting(bash, "/bin/bash");
    const fs::path dir = home.path() / "data" / "ZephForge" / "shell";
    ASSERT_EQ(bash.args().size(), 3u);
    EXPECT_EQ(bash.args()[1], "--rcfile");
    EXPECT_EQ(bash.args()[2], (dir / "bashrc").string());
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(dir / "bashrc"), 0600u);

    home.set("ZDOTDIR", (home.path() / "zconf").string());
    auto zsh = ferrule::pty::command_new("/usr/bin/zsh");
    add_folder_reporting(zsh, "/usr/bin/zsh");
    EXPECT_EQ(zsh.args().size(), 1u);
    EXPECT_EQ(zsh.lookup_env("ZDOTDIR"), (dir / "zsh").string());
    EXPECT_EQ(zsh.lookup_env("_ZEPH_USER_ZDOTDIR"), (home.path() / "zconf").string());
    EXPECT_EQ(mode_of(dir / "zsh"), 0700u);
    EXPECT_EQ(mode_of(dir / "zsh" / ".zshenv"), 0600u);
    EXPECT_EQ(mode_of(dir / "zsh" / ".zshrc"), 0600u);

    std::ifstream in(bashrc);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "echo mine\n");
    EXPECT_FALSE(fs::exists(home.path() / "home" / ".zshrc"));
}

}  // namespace
}  // namespace zeph::mux
