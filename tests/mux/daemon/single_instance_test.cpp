#include "mux/daemon/single_instance.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "testing/temp_home.h"

namespace zeph::mux {
namespace {

TEST(SingleInstance, PidFileNumbers) {
    struct Case {
        std::string_view text;
        std::optional<std::uint32_t> pid;
    };
    const Case cases[] = {
        {"4120", 4120},
        {" 4120 \n", 4120},
        {"+4120", 4120},
        {"\xc2\xa0\t4120\xe2\x80\x83", 4120},  // Unicode spaces too
        {"0", 0},
        {"007", 7},
        {"4294967295", 4294967295u},
        {"4294967296", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"  \n", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {"-1", std::nullopt},
        {"abc", std::nullopt},
        {"4120x", std::nullopt},
        {"41 20", std::nullopt},
        {"\xd9\xa1", std::nullopt},  // a digit, but not an ASCII one
    };
    for (const auto& c : cases) EXPECT_EQ(parse_pid(c.text), c.pid) << c.text;
}

TEST(SingleInstance, NoDaemonWhateverThePidFileSaysAndTheFileIsLeftAlone) {
    test::TempHome home;
    EXPECT_FALSE(daemon_already_running());  // no file
    const auto path = *pid_file_path();
    EXPECT_EQ(path, home.path() / "home" / ".zephforge" / "zeph-mux.pid");
    for (std::string_view text : {"4120", "abc"}) {
        ASSERT_TRUE(platform::write_file_atomic(path, text));
        EXPECT_FALSE(daemon_already_running()) << text;
        EXPECT_EQ(platform::read_file(path).value_or(""), text) << "only a daemon that won writes or deletes it";
    }
    write_pid_file();
    EXPECT_EQ(platform::read_file(path).value_or(""), std::to_string(platform::process_id()));
}

}  // namespace
}  // namespace zeph::mux
