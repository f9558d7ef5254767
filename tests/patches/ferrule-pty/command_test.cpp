#include "ferrule_pty/command.h"

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/temp_home.h"

namespace ferrule::pty {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& p, const std::string& text, unsigned mode) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    ::chmod(p.c_str(), mode);
}

TEST(PtyCommand, TakesTheProgramEnvironmentCaseSensitively) {
    zeph::test::TempHome home;
    home.set("ZEPH_CMD_MARK", "upper");
    home.set("zeph_cmd_mark", "lower");
    PtyCommand command = command_new("/bin/sh");
    EXPECT_EQ(command.args(), std::vector<std::string>{"/bin/sh"});
    EXPECT_EQ(command.lookup_env("ZEPH_CMD_MARK"), "upper");
    EXPECT_EQ(command.lookup_env("zeph_cmd_mark"), "lower");
    EXPECT_FALSE(command.cwd());
    command.add_arg("-c");
    command.set_cwd("/a");
    command.set_cwd("/b");
    EXPECT_EQ(command.args().size(), 2u);
    EXPECT_EQ(command.cwd(), "/b");
}

TEST(PtyCommand, SearchesTheCommandsPathForAnExecutableFile) {
    zeph::test::TempHome home;
    const fs::path a = home.path() / "a", b = home.path() / "b", c = home.path() / "c";
    write_file(a / "tool", "not executable", 0644);
    fs::create_directories(b / "tool");  // a folder does not count
    write_file(c / "tool", "#!/bin/sh\n", 0755);
    home.set("PATH", a.string() + ":" + b.string() + ":" + c.string());
    PtyCommand command = command_new("tool");
    EXPECT_EQ(search_program(command, "tool"), (c / "tool").string());
    EXPECT_EQ(search_program(command, "missing"), "missing");
    EXPECT_EQ(search_program(command, "/bin/sh"), "/bin/sh");
    home.unset("PATH");
    EXPECT_EQ(search_program(command_new("tool"), "tool"), "tool");
}

TEST(PtyCommand, WorkingFolderFallsBackToHome) {
    zeph::test::TempHome home;
    const fs::path work = home.path() / "work";
    fs::create_directories(work);
    write_file(home.path() / "file", "x", 0644);

    PtyCommand command = command_new("/bin/sh");
    command.set_cwd(work.string());
    EXPECT_EQ(working_folder(command), work.string());
    command.set_cwd((home.path() / "file").string());
    EXPECT_EQ(working_folder(command), (home.path() / "home").string());
    command.set_cwd((home.path() / "missing").string());
    EXPECT_EQ(working_folder(command), (home.path() / "home").string());

    home.set("HOME", (home.path() / "missing").string());
    EXPECT_EQ(working_folder(command_new("/bin/sh")), std::nullopt);
    PtyCommand relative = command_new("/bin/sh");
    relative.set_cwd(".");
    EXPECT_EQ(fs::path(*working_folder(relative)), fs::current_path() / ".");
}

}  // namespace
}  // namespace ferrule::pty
