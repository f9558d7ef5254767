#include "commands/projects/projects.h"

#include <fstream>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "framework/test_app.h"
#include "testing/temp_home.h"

namespace zeph::commands {
namespace {

namespace fs = std::filesystem;
using framework::Json;

void set_mtime(const fs::path& path, time_t seconds) {
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

void touch(const fs::path& path, std::string_view text = "") { std::ofstream(path, std::ios::binary) << text; }

class Projects : public ::testing::Test {
protected:
    fs::path projects() const { return temp.path() / "home" / "ZephForge"; }
    test::TempHome temp;
};

TEST_F(Projects, TheCommandsAsThePageCallsThem) {
    framework::AppBuilder builder;
    register_project_commands(builder.commands());
    auto t = test::make_test_app(std::move(builder));

    EXPECT_EQ(*t.call("list_project_folders"), Json::array());
    auto made = t.call("create_project_folder", {{"name", "a b$(x)"}});
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*made, (projects() / "a-b-x").string());
    EXPECT_EQ(t.call("create_project_folder", {{"name", "A B $(X)"}}).error(), "A project named 'a-b-x' already exists");
    EXPECT_EQ(t.call("list_project_folders")->dump(), Json::array({{{"name", "a-b-x"}, {"path", *made}}}).dump());
    EXPECT_NE(t.call("create_project_folder").error().find("name"), std::string::npos);

    fs::create_directories(projects() / ".zephfiles");
    touch(projects() / ".zephfiles" / "photo.jpg", "jpeg");
    set_mtime(projects() / ".zephfiles" / "photo.jpg", 1'700'000'000);
    EXPECT_EQ(t.call("list_zephfiles")->dump(), R"([{"modified":1700000000,"name":"photo.jpg","path":")" +
                                                    (projects() / ".zephfiles/photo.jpg").string() + R"(","size":4}])");
    EXPECT_EQ(t.call("reveal_in_file_manager", {{"path", (projects() / "nothing.txt").string()}}).error(), "File not found");
}

}  // namespace
}  // namespace zeph::commands
