#include <algorithm>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "testing/temp_home.h"

namespace zeph::pty {
namespace {

using nlohmann::json;

TEST(PtyHarness, DrivesTerminalsWithJsonLines) {
    test::TempHome home;
    home.set("SHELL", "/bin/bash");
    home.set("PATH", "/usr/bin:/bin");
    const std::string work = (home.path() / "work").string();
    std::filesystem::create_directories(work);

    const std::string input =
        json{{"cmd", "create_pty"}, {"seq", 1}, {"id", "session-1"}, {"rows", 24}, {"cols", 80}, {"cwd", work}}.dump() + "\n" +
        json{{"cmd", "resize_pty"}, {"seq", 2}, {"id", "session-1"}, {"rows", 30}, {"cols", 90}}.dump() + "\n" +
        json{{"cmd", "write_pty"}, {"seq", 3}, {"id", "session-1"}, {"data", "stty size; echo \"[$PWD]\"; exit\r"}}.dump() +
        "\n" + json{{"cmd", "create_pty"}, {"seq", 4}, {"id", "session-2"}, {"rows", 24}, {"cols", 80}}.dump() + "\n" +
        json{{"cmd", "close_pty"}, {"seq", 5}, {"id", "session-2"}}.dump() + "\n" +
        json{{"cmd", "write_pty"}, {"seq", 6}, {"id", "nope"}, {"data", "x"}}.dump() + "\n" +
        json{{"cmd", "resize_pty"}, {"seq", 7}, {"id", "session-1"}, {"rows", -1}, {"cols", 1}}.dump() + "\n" +
        "{\"cmd\": \"bogus\"}\nnot json\n";
    platform::ProcessSpec spec;
    spec.program = PTY_HARNESS;
    auto result = platform::run_capture(spec, input);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->exit_code, 0) << result->err;

    std::vector<json> replies;
    std::string data;
    std::vector<std::string> exits;
    std::istringstream lines(result->out);
    for (std::string line; std::getline(lines, line);) {
        json j = json::parse(line, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << "not JSON: " << line;
        if (j.contains("reply")) {
            replies.push_back(j);
        } else if (j["event"] == "pty-data-session-1") {
            data += j["payload"].get<std::string>();
        } else if (j["event"].get<std::string>().rfind("pty-exit-", 0) == 0) {
            EXPECT_TRUE(j["payload"].is_null());
            exits.push_back(j["event"]);
        }
    }
    ASSERT_EQ(replies.size(), 9u) << result->out;
    EXPECT_EQ(replies[0], (json{{"reply", "create_pty"}, {"seq", 1}, {"ok", {{"id", "session-1"}}}}));
    EXPECT_EQ(replies[1], (json{{"reply", "resize_pty"}, {"seq", 2}, {"ok", nullptr}}));
    EXPECT_EQ(replies[2], (json{{"reply", "write_pty"}, {"seq", 3}, {"ok", nullptr}}));
    EXPECT_EQ(replies[4], (json{{"reply", "close_pty"}, {"seq", 5}, {"ok", nullptr}}));
    EXPECT_EQ(replies[5], (json{{"reply", "write_pty"}, {"seq", 6}, {"error", "Session not found"}}));
    EXPECT_EQ(replies[6]["error"], "missing or invalid argument `rows`");
    EXPECT_EQ(replies[7]["error"], "unknown command: bogus");
    EXPECT_TRUE(replies[8]["reply"].is_null());
    EXPECT_NE(data.find("30 90"), std::string::npos) << data;
    EXPECT_NE(data.find("[" + work + "]"), std::string::npos) << data;
    std::sort(exits.begin(), exits.end());
    EXPECT_EQ(exits, (std::vector<std::string>{"pty-exit-session-1", "pty-exit-session-2"}));
    EXPECT_NE(result->err.find("[PTY] Using shell: /bin/bash"), std::string::npos);
}

}  // namespace
}  // namespace zeph::pty
