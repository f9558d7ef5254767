#include "shell/shell.h"

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "testing/temp_home.h"
#include "testing/wait.h"

namespace zeph::shell {
namespace {

namespace fs = std::filesystem;

class FakePrograms : public ::testing::Test {
protected:
    FakePrograms() {
        fs::create_directories(bin);
        home.set("PATH", bin.string());
        home.unset("SHELL");
    }
    std::string program(const std::string& name, const std::string& body = "exit 0", unsigned mode = 0755) {
        const fs::path p = bin / name;
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        ::chmod(p.c_str(), mode);
        return p.string();
    }

    test::TempHome home;
    const fs::path bin = home.path() / "bin";
};

TEST_F(FakePrograms, ShellComesFromTheFirstThatIsThere) {
    const std::string login = program("zsh");
    const std::string account = program("fish");
    const std::string bash = program("bash");
    const std::string not_runnable = program("ksh", "exit 0", 0644);
    struct Case {
        bool pwsh;
        std::optional<std::string> shell_env;
        std::optional<std::string> account_shell;
        std::string bash;
        std::string expected;
        std::string line;
    };
    const Case cases[] = {
        {true, login, account, bash, (bin / "pwsh").string(), "[Shell] Using PowerShell 7+: " + (bin / "pwsh").string()},
        {false, login, account, bash, login, "[Shell] Using login shell: " + login},
        {false, "zsh", account, bash, login, "[Shell] Using login shell: " + login},  // a bare name is looked up
        {false, not_runnable, account, bash, account, "[Shell] Using login shell: " + account},
        {false, std::nullopt, account, bash, account, "[Shell] Using login shell: " + account},
        {false, std::nullopt, not_runnable, bash, bash, "[Shell] Using bash: " + bash},
        {false, std::nullopt, std::nullopt, (bin / "none").string(), "/no/sh", "[Shell] Falling back to /no/sh"},
    };
    for (const auto& c : cases) {
        fs::remove(bin / "pwsh");
        if (c.pwsh) program("pwsh");
        if (c.shell_env) home.set("SHELL", *c.shell_env);
        else
            home.unset("SHELL");
        ::testing::internal::CaptureStdout();
        const std::string shell = resolve_shell(ShellFallbacks{c.account_shell, c.bash, "/no/sh"});
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(shell, c.expected);
        EXPECT_EQ(out, c.line + "\n");
    }
}

TEST_F(FakePrograms, FindExecutableSkipsFilesThatCannotRun) {
    program("tool", "exit 0", 0644);
    EXPECT_EQ(find_executable("tool"), std::nullopt);
    const fs::path later = home.path() / "later";
    fs::create_directories(later);
    std::ofstream(later / "tool") << "#!/bin/sh\n";
    ::chmod((later / "tool").c_str(), 0755);
    home.set("PATH", bin.string() + ":" + later.string());
    EXPECT_EQ(find_executable("tool"), (later / "tool").string());
}

TEST_F(FakePrograms, EnsurePowershell7DoesNothingWhenItIsThere) {
    program("pwsh");
    program("winget", "/usr/bin/touch \"$HOME/ran\"");
    ::testing::internal::CaptureStdout();
    ensure_powershell7();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(fs::exists(home.path() / "home" / "ran"));
}

TEST_F(FakePrograms, EnsurePowershell7WithoutWingetOnlySaysSo) {
    ::testing::internal::CaptureStdout();
    ensure_powershell7();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Shell] winget not available, cannot auto-install PowerShell 7+\n");
}

TEST_F(FakePrograms, EnsurePowershell7InstallsInTheBackground) {
    const fs::path args = home.path() / "args";
    program("winget", "printf '%s\\n' \"$@\" > \"" + args.string() + ".tmp\"; /bin/mv \"" + args.string() + ".tmp\" \"" +
                          args.string() + "\"");
    ::testing::internal::CaptureStdout();
    ensure_powershell7();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Shell] PowerShell 7+ not found, installing via winget...\n");
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(args); }));
    EXPECT_EQ(*platform::read_file(args),
              "install\n--id\nMicrosoft.PowerShell\n--source\nwinget\n--accept-source-agreements\n"
              "--accept-package-agreements\n--silent\n");
}

TEST_F(FakePrograms, InstallReportsHowWingetEnded) {
    program("winget", "echo noise; echo more >&2; exit 0");
    ::testing::internal::CaptureStdout();
    install_powershell7();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[Shell] PowerShell 7+ installed successfully. Will be used on next launch.\n");

    program("winget", "exit 3");
    ::testing::internal::CaptureStderr();
    install_powershell7();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Shell] PowerShell 7+ install exited with: exit code: 3\n");

    fs::remove(bin / "winget");
    ::testing::internal::CaptureStderr();
    install_powershell7();
    EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("[Shell] Failed to run winget: ", 0), 0u);
}

}  // namespace
}  // namespace zeph::shell
