#include "mux/pipe/pipe.h"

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
        std::optional<std::string_view> runtime;
        std::uint32_t uid;
        std::string dir;
    } cases[] = {
        {"/run/user/1000", 1000, "/run/user/1000/zeph-mux"},
        {"/run/user/1000//", 1000, "/run/user/1000/zeph-mux"},
        {"/", 0, "/zeph-mux"},
        {std::nullopt, 1000, "/tmp/zeph-mux-1000"},
        {"", 5, "/tmp/zeph-mux-5"},
        {"relative/dir", 5, "/tmp/zeph-mux-5"},
    };
    for (const auto& c : cases) EXPECT_EQ(socket_dir_for(c.runtime, c.uid), c.dir) << c.runtime.value_or("(unset)");
}

TEST(PipeName, ComesFromTheAccountNotTheEnvironment) {
    test::TempHome home;
    const std::string expected = (home.path() / "run" / "zeph-mux").string() + "/zeph-mux-" +
                                 pipe_user_name(*platform::user_name());
    EXPECT_EQ(pipe_name(), expected);
    home.set("USER", "someone-else");
    home.set("USERNAME", "someone-else");
    EXPECT_EQ(pipe_name(), expected);
    EXPECT_EQ(server_pipe_name(), expected);
    EXPECT_EQ(pipe_lock_name(), expected + ".lock");
    home.unset("XDG_RUNTIME_DIR");
    EXPECT_EQ(socket_dir(), "/tmp/zeph-mux-" + std::to_string(platform::user_id()));
}

}  // namespace
}  // namespace zeph::mux
