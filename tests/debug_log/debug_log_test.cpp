#include "debug_log/debug_log.h"

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "framework/test_app.h"
#include "testing/captured_output.h"
#include "testing/temp_home.h"

namespace zeph::debug_log {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DebugLog, TimeStampsAreUtcCivilDates) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "1970-01-01T00:00:00Z"},          {86399, "1970-01-01T23:59:59Z"},        {951782400, "2000-02-29T00:00:00Z"},
        {951868799, "2000-02-29T23:59:59Z"},  {4107542400, "2100-03-01T00:00:00Z"},  // 2100 is no leap year
        {1777638896, "2026-05-01T12:34:56Z"}, {253402300799, "9999-12-31T23:59:59Z"},
    };
    for (auto [seconds, text] : cases) EXPECT_EQ(debug_timestamp(seconds), text) << seconds;
    // A clock before 1970 counts as 0.
    EXPECT_EQ(unix_seconds(Clock::time_point{} - 90s), 0u);
    EXPECT_EQ(unix_seconds(Clock::time_point{} + 1500ms), 1u);
}

TEST(DebugLog, TheFileLivesInTheLocalDataFolderElseInTheTemporaryOne) {
    EXPECT_EQ(debug_log_path_for(fs::path("/data"), "/tmp"), fs::path("/data/ZephForge/logs/debug.log"));
    EXPECT_EQ(debug_log_path_for(std::nullopt, "/tmp"), fs::path("/tmp/ZephForge/logs/debug.log"));

    test::TempHome home;
    fs::path path = debug_log_path();
    EXPECT_EQ(path, home.path() / "data" / "ZephForge" / "logs" / "debug.log");
    EXPECT_TRUE(fs::is_directory(path.parent_path()));
}

TEST(DebugLog, TheCommandAppendsTimeStampedLinesAndAnswersThePath) {
    test::TempHome home;
    framework::AppBuilder builder;
    register_commands(builder.commands());
    auto t = test::make_test_app(std::move(builder));
    const fs::path path = home.path() / "data" / "ZephForge" / "logs" / "debug.log";

    for (const char* line : {"first", "", "two\nlines"}) EXPECT_EQ(*t.call("debug_log_to_disk", {{"line", line}}), path.string());
    append_debug_log("before the epoch", Clock::time_point{} - 1h);

    const std::string text = read_all(path);
    const std::string stamp = "\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z";
    EXPECT_TRUE(std::regex_match(
        text, std::regex(stamp + " first\n" + stamp + " \n" + stamp + " two\nlines\n1970-01-01T00:00:00Z before the epoch\n")))
        << text;

    auto missing = t.call("debug_log_to_disk", {{"text", "x"}});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(),
              "invalid args `line` for command `debug_log_to_disk`: command debug_log_to_disk missing required key line");
}

TEST(DebugLog, AnUnwritablePlaceStillGetsThePathAsTheAnswer) {
    test::TempHome home;
    framework::AppBuilder builder;
    register_commands(builder.commands());
    auto t = test::make_test_app(std::move(builder));
    // A file where the logs folder belongs: nothing can be created or written, also as root.
    fs::create_directories(home.path() / "data" / "ZephForge");
    std::ofstream(home.path() / "data" / "ZephForge" / "logs") << "in the way";
    const fs::path path = home.path() / "data" / "ZephForge" / "logs" / "debug.log";
    EXPECT_EQ(*t.call("debug_log_to_disk", {{"line", "lost"}}), path.string());
    EXPECT_EQ(read_all(home.path() / "data" / "ZephForge" / "logs"), "in the way");

    // The file's own place taken by a folder.
    fs::remove(home.path() / "data" / "ZephForge" / "logs");
    fs::create_directories(path);
    EXPECT_EQ(*t.call("debug_log_to_disk", {{"line", "lost"}}), path.string());
    EXPECT_TRUE(fs::is_directory(path));
}

TEST(DebugLog, AppLogGoesToStandardErrorAndToListenersInTheLogForm) {
    auto t = test::make_test_app();
    std::vector<Json> heard;
    t.app->events().listen(kDebugLogEvent, [&](const Json& payload) { heard.push_back(payload); });
    const auto before = now_unix_seconds();
    std::string err;
    {
        test::CapturedOutput captured(2);
        app_log(t.app->events(), "warn", "app", "disk almost full");
        app_log(t.app->events(), "übel", "mux", "x");
        err = captured.text();
    }
    EXPECT_EQ(err, "[WARN] [app] disk almost full\n[ÜBEL] [mux] x\n");
    t.backend->run_pending();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0]["level"], "warn");
    EXPECT_GE(heard[0]["timestamp"].get<std::uint64_t>(), before);
    Json expected = log_entry(heard[0]["timestamp"], "warn", "app", "disk almost full");
    EXPECT_EQ(heard[0].dump(), expected.dump());
    EXPECT_EQ(expected.dump().substr(0, 22), R"({"type":"log","timesta)");
    EXPECT_EQ(system_entry(5, "[PTY] x").dump(), R"({"type":"system","timestamp":5,"message":"[PTY] x"})");
}

}  // namespace
}  // namespace zeph::debug_log
