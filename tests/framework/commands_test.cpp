#include "framework/commands.h"

#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "framework/test_app.h"

namespace zeph::framework {
namespace {

using test::make_test_app;

Invocation call_with(Json args) {
    Invocation inv;
    inv.command = "resize_pty";
    inv.args = std::move(args);
    return inv;
}

TEST(Arguments, ReadByExactKeyWithTheKindsRange) {
    struct Case {
        Json args;
        bool ok;
        const char* reason;  // part of the message
    };
    const Case cases[] = {
        {{{"rows", 24}}, true, ""},
        {{{"rows", 65535}}, true, ""},
        {{{"rows", 65536}}, false, "invalid value: integer `65536`, expected u16"},
        {{{"rows", -1}}, false, "invalid value: integer `-1`, expected u16"},
        {{{"rows", 24.5}}, false, "invalid type: floating point `24.5`, expected u16"},
        {{{"rows", "24"}}, false, "invalid type: string \"24\", expected u16"},
        {{{"rows", nullptr}}, false, "invalid type: null, expected u16"},
        {{{"Rows", 24}}, false, "command resize_pty missing required key rows"},
        {Json::array({24}), false, "missing required key rows"},
    };
    for (const auto& c : cases) {
        auto v = call_with(c.args).arg<std::uint16_t>("rows");
        EXPECT_EQ(v.has_value(), c.ok) << c.args.dump();
        if (!v) {
            EXPECT_NE(v.error().find("invalid args `rows` for command `resize_pty`"), std::string::npos) << v.error();
            EXPECT_NE(v.error().find(c.reason), std::string::npos) << v.error();
        }
    }
}

TEST(Arguments, OptionalKindsTakeMissingAndNullAsAbsent) {
    auto inv = call_with({{"toolId", nullptr}, {"title", "t"}, {"tool_id", "claude"}, {"page", 3}});
    EXPECT_EQ(*inv.arg<std::optional<std::string>>("toolId"), std::nullopt);
    EXPECT_EQ(*inv.arg<std::optional<std::string>>("persistentName"), std::nullopt);
    EXPECT_EQ(**inv.arg<std::optional<std::string>>("title"), "t");
    EXPECT_EQ(**inv.arg<std::optional<std::uint32_t>>("page"), 3u);
    EXPECT_FALSE(inv.arg<std::optional<bool>>("title").has_value());  // present, wrong kind
    // A required json member may be null; missing is an error.
    EXPECT_TRUE(call_with({{"body", nullptr}}).arg<Json>("body").has_value());
    EXPECT_FALSE(call_with(Json::object()).arg<Json>("body").has_value());
}

TEST(Arguments, ArraysAndRawPayloads) {
    auto inv = call_with({{"tools", {"git", "npm"}}, {"audioData", {0, 255, 7}}, {"bad", {1, 256}}});
    EXPECT_EQ(*inv.arg<std::vector<std::string>>("tools"), (std::vector<std::string>{"git", "npm"}));
    EXPECT_EQ(*inv.arg<std::vector<std::uint8_t>>("audioData"), (std::vector<std::uint8_t>{0, 255, 7}));
    EXPECT_FALSE(inv.arg<std::vector<std::uint8_t>>("bad").has_value());
    Invocation raw = call_with(Json::object());
    raw.command = "write_pty";
    raw.raw = std::vector<std::uint8_t>{1, 2};
    auto id = raw.arg<std::string>("id");
    ASSERT_FALSE(id.has_value());
    EXPECT_NE(id.error().find("`id`"), std::string::npos);
    EXPECT_NE(id.error().find("raw bytes"), std::string::npos);
}

TEST(Registry, NamesAreExactAndTakenOnce) {
    CommandRegistry r;
    EXPECT_TRUE(r.add_sync("list_sessions", [](const Invocation&) -> CommandResult { return Json::array(); }));
    EXPECT_FALSE(r.add_sync("list_sessions", [](const Invocation&) -> CommandResult { return nullptr; }));
    EXPECT_NE(r.find("list_sessions"), nullptr);
    EXPECT_EQ(r.find("List_sessions"), nullptr);
    EXPECT_EQ(r.find("list_sessions "), nullptr);
}

TEST(Invoke, SyncAndAsyncCommandsAnswerOnceOnTheMainThread) {
    AppBuilder builder;
    builder.commands().add_sync("echo", [](const Invocation& inv) -> CommandResult { return inv.args; });
    builder.commands().add_sync("fails", [](const Invocation&) -> CommandResult { return command_error("Session not found"); });
    builder.commands().add_async("later", [](Invocation inv) -> boost::asio::awaitable<CommandResult> {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(20));
        co_await timer.async_wait(boost::asio::use_awaitable);
        auto n = inv.arg<std::uint32_t>("n");
        if (!n) co_return Unexpected<std::string>(n.error());
        co_return Json(*n * 2);
    });
    auto t = make_test_app(std::move(builder));

    EXPECT_EQ(*t.call("echo", {{"a", 1}}), (Json{{"a", 1}}));
    auto failed = t.call("fails");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "Session not found");

    // The async answer arrives only through the main loop, on the thread that pumps it.
    std::optional<CommandResult> answer;
    std::thread::id answered_on;
    Invocation inv;
    inv.window = "main";
    inv.command = "later";
    inv.args = {{"n", 21}};
    t.app->invoke(std::move(inv), [&](CommandResult r) {
        answered_on = std::this_thread::get_id();
        answer = std::move(r);
    });
    EXPECT_FALSE(answer.has_value());
    ASSERT_TRUE(t.backend->pump_until([&] { return answer.has_value(); }));
    EXPECT_EQ(answered_on, std::this_thread::get_id());
    EXPECT_EQ(**answer, 42);

    auto bad = t.call("later", {{"n", "x"}});
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().find("invalid args `n` for command `later`"), std::string::npos);
}

TEST(Invoke, UnknownNamesAndUngrantedFrameworkCommandsAreRefused) {
    auto t = make_test_app();
    auto unknown = t.call("create_ptyy");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), "command create_ptyy not found");

    // Granted queries answer; what the page may not do is refused before any handler.
    EXPECT_EQ(*t.call("plugin:app|version"), "9.8.7");
    EXPECT_EQ(*t.call("plugin:window|title"), "Test");
    auto set_title = t.call("plugin:window|set_title", {{"value", "x"}});
    ASSERT_FALSE(set_title.has_value());
    EXPECT_EQ(set_title.error(), "plugin:window|set_title not allowed");
    auto not_granted = t.call("plugin:app|name");
    EXPECT_EQ(not_granted.error(), "plugin:app|name not allowed");
    // Grants are per window: a page of another window gets none.
    EXPECT_EQ(t.call("plugin:app|version", Json::object(), "preview").error(), "plugin:app|version not allowed");
}

TEST(Invoke, ExceptionsOfAHandlerBecomeItsError) {
    AppBuilder builder;
    builder.commands().add_sync("throws", [](const Invocation&) -> CommandResult { return Json::parse("{"); });
    auto t = make_test_app(std::move(builder));
    auto r = t.call("throws");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("command throws failed"), std::string::npos);
}

TEST(Plugins, ShellOpenHandsOnlyWebAndMailAddressesToTheSystem) {
    auto t = make_test_app();
    const std::pair<const char*, bool> cases[] = {
        {"https://example.org/a", true},
        {"http://localhost:3000", true},
        {"mailto:someone@example.org", true},
        {"tel:123456", true},
        {"file:///etc/passwd", false},
        {"/home/user/a.png", false},
        {"https://", false},
        {"javascript:alert(1)", false},
        {"ftp://example.org", false},
    };
    for (auto [address, allowed] : cases) {
        auto r = t.call("plugin:shell|open", {{"path", address}});
        EXPECT_EQ(r.has_value(), allowed) << address;
        if (!allowed) {
            EXPECT_EQ(r.error(), std::string("Not allowed to open path ") + address);
        }
    }
    EXPECT_EQ(t.backend->opened, (std::vector<std::string>{"https://example.org/a", "http://localhost:3000",
                                                           "mailto:someone@example.org", "tel:123456"}));
}

TEST(Plugins, DialogOpenAnswersWithTheChoice) {
    auto t = make_test_app();
    t.backend->dialog_answer = Json("/home/u/picture.png");
    auto r = t.call("plugin:dialog|open", {{"options", {{"multiple", false}, {"filters", Json::array()}}}});
    EXPECT_EQ(*r, "/home/u/picture.png");
    ASSERT_EQ(t.backend->dialogs.size(), 1u);
    EXPECT_EQ(t.backend->dialogs[0].second["multiple"], false);
}

}  // namespace
}  // namespace zeph::framework
