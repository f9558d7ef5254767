#include "framework/command_table.h"

#include <atomic>
#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "framework/test_app.h"

namespace zeph::framework {
namespace {

using test::make_test_app;

struct Entry {
    std::string name;
    std::optional<std::string> cwd;
    std::uint64_t created_at = 0;
};
void to_json(Json& j, const Entry& e) { j = Json{{"name", e.name}, {"cwd", e.cwd.value_or("")}, {"created_at", e.created_at}}; }

TEST(CommandTable, ArgumentsAreReadInOrderAndTheFirstFailureStopsTheCall) {
    AppBuilder builder;
    int ran = 0;
    sync_command(builder.commands(), "resize", {"id", "rows", "cols"}, [&](App&, std::string, std::uint16_t, std::uint16_t) {
        ++ran;
        return Expected<void>();
    });
    auto t = make_test_app(std::move(builder));

    // Both `id` and `rows` are bad: only the first in reading order is named.
    auto r = t.call("resize", {{"rows", "24"}, {"cols", 80}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "invalid args `id` for command `resize`: command resize missing required key id");
    r = t.call("resize", {{"id", "a"}, {"rows", 24.5}, {"cols", -1}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "invalid args `rows` for command `resize`: invalid type: floating point `24.5`, expected u16");
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(*t.call("resize", {{"id", "a"}, {"rows", 24}, {"cols", 80}, {"extra", true}}), nullptr);
    EXPECT_EQ(ran, 1);
}

TEST(CommandTable, RepliesKeepRecordOrderAndGenericObjectsTheirByteOrder) {
    AppBuilder builder;
    auto& r = builder.commands();
    sync_command(r, "record", [](App&) { return Entry{"s1", std::nullopt, 7}; });
    sync_command(r, "generic", [](App&) { return nlohmann::json{{"status", "ok"}, {"settings", {{"z", 1}, {"a", 2}}}}; });
    sync_command(r, "names", [](App&) { return std::vector<std::string>{"b", "a"}; });
    sync_command(r, "nothing", [](App&) {});
    sync_command(r, "error_value", [](App&) -> Expected<Entry> { return fail(ErrorKind::NotFound, "Session not found"); });
    sync_command(r, "error_text", [](App&) -> Expected<int, std::string> { return command_error("No password set"); });
    auto t = make_test_app(std::move(builder));

    EXPECT_EQ(t.call("record")->dump(), R"({"name":"s1","cwd":"","created_at":7})");
    EXPECT_EQ(t.call("generic")->dump(), R"({"settings":{"a":2,"z":1},"status":"ok"})");
    EXPECT_EQ(t.call("names")->dump(), R"(["b","a"])");
    EXPECT_EQ(*t.call("nothing"), nullptr);
    EXPECT_EQ(t.call("error_value").error(), "Session not found");
    EXPECT_EQ(t.call("error_text").error(), "No password set");
}

TEST(CommandTable, AsyncBodiesReadTheirArgumentsOnTheRuntimeAndHoldUpNoOtherCall) {
    AppBuilder builder;
    std::atomic<std::thread::id> read_on{};
    async_command(builder.commands(), "slow", {"ms"}, [&](App&, std::uint32_t ms) -> boost::asio::awaitable<std::uint32_t> {
        read_on = std::this_thread::get_id();
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(ms));
        co_await timer.async_wait(boost::asio::use_awaitable);
        co_return ms;
    });
    async_command(builder.commands(), "quick", [](App&) -> boost::asio::awaitable<void> { co_return; });
    sync_command(builder.commands(), "now", [](App&) { return 1; });
    auto t = make_test_app(std::move(builder));

    test::AnsweredCalls call(t);
    auto& answered = call.answered;
    call("slow", {{"ms", 300}});
    call("quick", Json::object());
    call("now", Json::object());
    // The synchronous command answered inside its call, before any task did.
    ASSERT_EQ(answered, std::vector<std::string>{"now=1"});
    ASSERT_TRUE(t.backend->pump_until([&] { return answered.size() == 3; }));
    EXPECT_EQ(answered, (std::vector<std::string>{"now=1", "quick=null", "slow=300"}));
    EXPECT_NE(read_on.load(), std::this_thread::get_id());

    // An argument failure of a task rejects the call from the task.
    call("slow", {{"ms", -1}});
    ASSERT_TRUE(t.backend->pump_until([&] { return answered.size() == 4; }));
    EXPECT_EQ(answered.back(), "slow=invalid args `ms` for command `slow`: invalid value: integer `-1`, expected u32");
}

TEST(CommandTable, ANameIsTakenOnce) {
    CommandRegistry r;
    EXPECT_TRUE(sync_command(r, "close_pty", {"id"}, [](App&, std::string) {}));
    EXPECT_FALSE(sync_command(r, "close_pty", [](App&) {}));
}

}  // namespace
}  // namespace zeph::framework
