#include "lib/open_folder.h"

#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_home.h"

namespace zeph::desktop {
namespace {

namespace fs = std::filesystem;

class OpenFolderRequest : public testing::Test {
protected:
    void write(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

    test::TempHome home;
    fs::path file = home.path() / "run" / "zephforge-open-folder-someone";
    fs::path folder = home.path() / "home" / "ZephForge" / "demo";
};

TEST_F(OpenFolderRequest, NamesTheFileAfterTheUserInTheRuntimeFolder) {
    home.set("USERNAME", "someone");
    EXPECT_EQ(open_folder_handoff_path(), file);
    home.unset("USERNAME");
    home.set("USER", "other");
    EXPECT_EQ(open_folder_handoff_path(), home.path() / "run" / "zephforge-open-folder-other");
    home.unset("XDG_RUNTIME_DIR");
    EXPECT_EQ(open_folder_handoff_path(), home.path() / "tmp" / "zephforge-open-folder-other");
}

TEST_F(OpenFolderRequest, GivesTheTrimmedFolderOnceAndDropsTheRest) {
    fs::create_directories(folder);
    struct Case {
        const char* name;
        std::string content;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"CR LF trimmed", folder.string() + "\r\n", folder.string()},
        {"blanks and tabs trimmed", " \t" + folder.string() + "\t \n", folder.string()},
        {"a plain file", (home.path() / "plain.txt").string(), std::nullopt},
        {"no such folder", (home.path() / "none").string(), std::nullopt},
        {"empty", "  \r\n", std::nullopt},
    };
    std::ofstream(home.path() / "plain.txt") << "x";
    for (const Case& c : cases) {
        write(c.content);
        EXPECT_EQ(take_open_folder_request(file), c.want) << c.name;
        EXPECT_FALSE(fs::exists(file)) << c.name << ": the file is consumed";
        EXPECT_EQ(take_open_folder_request(file), std::nullopt) << c.name << ": and only once";
    }
}

TEST_F(OpenFolderRequest, LeavesWhatIsNoRequestOfOursAlone) {
    fs::create_directories(folder);
    // Not UTF-8: stays, tried again at the next poll.
    write("\xff\xfe" + folder.string());
    EXPECT_EQ(take_open_folder_request(file), std::nullopt);
    EXPECT_TRUE(fs::exists(file));
    fs::remove(file);

    // A symlink to a file that names a folder: neither followed nor removed.
    fs::path target = home.path() / "target";
    std::ofstream(target) << folder.string();
    fs::create_symlink(target, file);
    EXPECT_EQ(take_open_folder_request(file), std::nullopt);
    EXPECT_TRUE(fs::is_symlink(file));
    fs::remove(file);

    // More than 64 KiB.
    write(folder.string() + std::string(65 * 1024, ' '));
    EXPECT_EQ(take_open_folder_request(file), std::nullopt);
    EXPECT_TRUE(fs::exists(file));
    fs::remove(file);

    // A pipe in its place is never waited on.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(take_open_folder_request(file), std::nullopt);
    EXPECT_TRUE(fs::exists(file));
    fs::remove(file);
}

TEST_F(OpenFolderRequest, AnotherUsersFileIsLeftAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user takes root";
    fs::create_directories(folder);
    write(folder.string());
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    EXPECT_EQ(take_open_folder_request(file), std::nullopt);
    EXPECT_TRUE(fs::exists(file));
}

}  // namespace
}  // namespace zeph::desktop
