#include "mux/pipe/pipe.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "testing/temp_home.h"

namespace zeph::mux {
namespace {

TEST(PipeName, Sanitiser) {
    const std::string hundred(100, 'a');
    const std::string mixed_hundred = std::string(70, '.') + std::string(50, 'x') + std::string(50, 'y');
    struct Case {
        std::string in, out;
    } cases[] = {
        {"alice", "alice"},
        {"Jo M\xc3\xbcller", "JoMller"},
        {"a.b-c_d 9", "ab-c_d9"},
        {"DOMAIN\\user", "DOMAINuser"},
        {"...", ""},
        {"", ""},
        {hundred, std::string(64, 'a')},
        {mixed_hundred, std::string(50, 'x') + std::string(14, 'y')},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_user_name(c.in), c.out) << c.in;
}

TEST(PipeName, UserPartFallsBackToDefault) {
    EXPECT_EQ(pipe_user_name(std::nullopt), "default");
    EXPECT_EQ(pipe_user_name(""), "default");
    EXPECT_EQ(pipe_user_name("..."), "default");
    EXPECT_EQ(pipe_user_name("alice"), "alice");
}

TEST(PipeName, SocketFolder) {
    struct Case {
        std::optional<std::string_view> chosen;
        bool runtime_usable;
        std::uint32_t uid;
        std::string dir;
    } cases[] = {
        {std::nullopt, true, 1000, "/run/user/1000/zeph-mux"},
        {std::nullopt, false, 1000, "/tmp/zeph-mux-1000"},
        {"", true, 5, "/run/user/5/zeph-mux"},
        {"relative/dir", false, 5, "/tmp/zeph-mux-5"},
        {"/srv/private//", true, 5, "/srv/private"},
        {"/", false, 0, "/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(socket_dir_for(c.chosen, c.runtime_usable, c.uid), c.dir) << c.chosen.value_or("(unset)");
}

TEST(PipeName, ComesFromTheAccountNotTheEnvironment) {
    test::TempHome home;
    const std::string expected = (home.path() / "run" / "zeph-mux").string() + "/zeph-mux-" +
                                 pipe_user_name(*platform::user_name());
    EXPECT_EQ(pipe_name(), expected);
    home.set("USER", "someone-else");
    home.set("USERNAME", "someone-else");
    home.set("XDG_RUNTIME_DIR", (home.path() / "elsewhere").string());
    EXPECT_EQ(pipe_name(), expected);
    EXPECT_EQ(server_pipe_name(), expected);
    EXPECT_EQ(pipe_lock_name(), expected + ".lock");

    // Without a chosen folder, the account's runtime folder decides, with or without
    // $XDG_RUNTIME_DIR, and only when it is the user's own private folder.
    home.unset("ZEPH_MUX_SOCKET_DIR");
    const auto uid = platform::user_id();
    const std::string runtime = account_runtime_dir(uid);
    const std::string by_rule = check_private_dir(runtime) ? runtime + "/zeph-mux" : "/tmp/zeph-mux-" + std::to_string(uid);
    EXPECT_EQ(socket_dir(), by_rule);
    home.unset("XDG_RUNTIME_DIR");
    EXPECT_EQ(socket_dir(), by_rule);
}

TEST(PipeName, OnlyAPrivateFolderOfTheUserIsTrusted) {
    test::TempHome home;
    const std::string dir = (home.path() / "candidate").string();
    EXPECT_TRUE(check_private_dir(dir).error().is(ErrorKind::NotFound));
    std::filesystem::create_directory(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    EXPECT_TRUE(check_private_dir(dir));
    std::filesystem::permissions(dir, std::filesystem::perms::group_exec, std::filesystem::perm_options::add);
    EXPECT_EQ(check_private_dir(dir).error().message, "unsafe socket folder " + dir + ": mode 710, not 700");
    const std::string link = (home.path() / "link").string();
    std::filesystem::create_directory_symlink(home.path() / "run", link);
    EXPECT_EQ(check_private_dir(link).error().message, "unsafe socket folder " + link + ": not a directory");
}

}  // namespace
}  // namespace zeph::mux
