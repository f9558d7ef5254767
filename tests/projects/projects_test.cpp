// Project folders and shared files in a private home, the file system as it stands after each
// command, and the starter files against golden copies.
#include "projects/projects.h"

#include <algorithm>
#include <barrier>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/platform.h"
#include "testing/temp_home.h"

namespace zeph::projects {
namespace {

namespace fs = std::filesystem;
using framework::Json;

std::string read_all(const fs::path& path) { return platform::read_file(path).value_or(std::string()); }

void set_mtime(const fs::path& path, time_t seconds) {
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

void touch(const fs::path& path, std::string_view text = "") { std::ofstream(path, std::ios::binary) << text; }

TEST(ProjectFolderName, TypedNamesAndTheirFolders) {
    const std::pair<const char*, const char*> rows[] = {
        {"My App", "my-app"},
        {"  --Hello,, World--  ", "hello-world"},
        {"Q&A!", "q-a"},
        {"Ünïcode Námé", "ünïcode-námé"},
        {"a/b\\c:d", "a-b-c-d"},
        {"Release 1.0_beta", "release-1.0_beta"},
        {"ΟΔΟΣ", "οδος"},
        {"Ⅻ ½ ٣ 漢字", "ⅻ-½-٣-漢字"},
        {"emoji \U0001F680 rocket", "emoji-rocket"},
        {"a.-.b", "a.-.b"},
        {"x\xFFy", "x-y"},
    };
    for (const auto& [typed, folder] : rows) {
        auto name = project_folder_name(typed);
        ASSERT_TRUE(name) << typed << ": " << name.error().message;
        EXPECT_EQ(*name, folder) << typed;
    }
    for (const char* refused : {"", "   ", "\t\u3000", "--", "!!?", "..", ".hidden", "-.hidden", " . "}) {
        auto name = project_folder_name(refused);
        ASSERT_FALSE(name) << refused << " gave " << *name;
        EXPECT_EQ(name.error().message, "Invalid folder name");
    }
}

class Projects : public ::testing::Test {
protected:
    fs::path home() const { return temp.path() / "home"; }
    fs::path projects() const { return home() / "ZephForge"; }
    test::TempHome temp;
};

TEST_F(Projects, ANewFolderHoldsTheStarterFilesByteForByte) {
    auto path = create_project_folder("My App");
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(*path, (projects() / "my-app").string());
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(*path)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".gitignore", "AGENTS.md", "CLAUDE.md"}));

    const fs::path golden = ZEPH_GOLDEN_DIR;
    EXPECT_EQ(read_all(*path + "/.gitignore"), read_all(golden / "gitignore"));
    EXPECT_EQ(read_all(*path + "/CLAUDE.md"), read_all(golden / "CLAUDE.md"));
    EXPECT_EQ(read_all(*path + "/AGENTS.md"), read_all(golden / "AGENTS.md"));
    EXPECT_EQ(fs::file_size(*path + "/.gitignore"), 430u);
    EXPECT_EQ(fs::file_size(*path + "/CLAUDE.md"), 1223u);
    EXPECT_EQ(fs::file_size(*path + "/AGENTS.md"), 1223u);
}

TEST_F(Projects, WhatIsAlreadyThereRefusesTheName) {
    fs::create_directories(projects() / "myapp");
    touch(projects() / "notes");
    fs::create_symlink(home() / "nowhere", projects() / "gone");
    for (auto [typed, shown] : {std::pair{"MyApp", "myapp"}, {" Notes ", "notes"}, {"GONE", "gone"}}) {
        auto made = create_project_folder(typed);
        ASSERT_FALSE(made) << typed;
        EXPECT_EQ(made.error().message, std::string("A project named '") + shown + "' already exists");
    }
    EXPECT_TRUE(fs::is_empty(projects() / "myapp"));
    EXPECT_EQ(create_project_folder("..").error().message, "Invalid folder name");

    // The projects folder cannot be made: the system's reason.
    fs::remove_all(projects());
    touch(projects());
    EXPECT_EQ(create_project_folder("fresh").error().message, "Failed to create folder: Not a directory (os error 20)");
}

TEST_F(Projects, CreationsOfOneNameAtOnceGiveOnePathAndRefusals) {
    constexpr int kThreads = 8;
    for (int round = 0; round < 20; ++round) {
        const std::string typed = "Race " + std::to_string(round);
        std::barrier start(kThreads);
        std::vector<Expected<std::string>> results(kThreads, fail(ErrorKind::Other, "not run"));
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                results[i] = create_project_folder(typed);
            });
        for (auto& t : threads) t.join();
        int made = 0;
        for (auto& r : results) {
            if (r) {
                ++made;
                EXPECT_EQ(*r, (projects() / ("race-" + std::to_string(round))).string());
            } else {
                EXPECT_EQ(r.error().message, "A project named 'race-" + std::to_string(round) + "' already exists");
            }
        }
        ASSERT_EQ(made, 1) << typed;
    }
}

TEST_F(Projects, ListingMakesTheFolderAndShowsFoldersByLowerCasedName) {
    EXPECT_TRUE(list_project_folders().empty());
    EXPECT_TRUE(fs::is_directory(projects()));

    fs::create_directories(projects() / "Beta");
    fs::create_directories(projects() / "alpha");
    fs::create_directories(projects() / ".git");
    fs::create_directories(temp.path() / "elsewhere");
    fs::create_symlink(temp.path() / "elsewhere", projects() / "Linked");
    fs::create_symlink(temp.path() / "missing", projects() / "dangling");
    touch(projects() / "README.md");
    auto folders = list_project_folders();
    std::vector<std::pair<std::string, std::string>> got;
    for (auto& f : folders) got.emplace_back(f.name, f.path);
    const std::string dir = projects().string();
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"alpha", dir + "/alpha"}, {"Beta", dir + "/Beta"}, {"Linked", dir + "/Linked"}}));
}

TEST_F(Projects, SharedFilesNewestFirstWithoutTheFolderCreatingNothing) {
    EXPECT_TRUE(list_zephfiles().empty());
    EXPECT_FALSE(fs::exists(projects()));

    const fs::path shared = projects() / ".zephfiles";
    fs::create_directories(shared / "sub");
    const time_t minute = 1'700'000'040;
    touch(shared / "ten.jpg", "0123456789");
    touch(shared / "thirty.txt", "abc");
    touch(shared / ".twenty", "");
    set_mtime(shared / "ten.jpg", minute + 10);
    set_mtime(shared / "thirty.txt", minute + 30);
    set_mtime(shared / ".twenty", minute + 20);
    auto files = list_zephfiles();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].name, "thirty.txt");
    EXPECT_EQ(files[1].name, ".twenty");
    EXPECT_EQ(files[2].name, "ten.jpg");
    EXPECT_EQ(files[2].modified, std::uint64_t(minute + 10));
    EXPECT_EQ(files[2].size, 10u);
    EXPECT_EQ(files[2].path, (home() / "ZephForge/.zephfiles/ten.jpg").string());
}

}  // namespace
}  // namespace zeph::projects
