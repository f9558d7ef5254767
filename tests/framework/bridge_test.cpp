#include "framework/bridge.h"

#include <map>

#include <gtest/gtest.h>

namespace zeph::framework {
namespace {

TEST(Bridge, OnlyMessagesWithThisLoadsSecretAreCalls) {
    const std::string secret(64, 'a');
    auto ok = parse_bridge_message(R"({"secret":")" + secret + R"(","cmd":"plugin:app|version","args":{"x":1}})", secret);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->command, "plugin:app|version");
    EXPECT_EQ(ok->args, (Json{{"x", 1}}));

    const std::string refused[] = {
        R"({"cmd":"plugin:app|version","args":{}})",
        R"({"secret":"guess","cmd":"plugin:app|version"})",
        R"({"secret":")" + std::string(64, 'b') + R"(","cmd":"x"})",
        R"({"secret":1,"cmd":"x"})",
        "not json",
        R"("just a string")",
    };
    for (auto& text : refused) {
        auto r = parse_bridge_message(text, secret);
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error().message, kUnauthorizedCall);
    }
    // No secret set (a window without a page yet): nothing passes, an empty one neither.
    EXPECT_FALSE(parse_bridge_message(R"({"secret":"","cmd":"x"})", "").has_value());
}

TEST(Bridge, RawPayloadsAndReplies) {
    auto raw = parse_bridge_message(R"({"secret":"s","cmd":"write_pty","raw":[1,2,255]})", "s");
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->raw, (std::vector<std::uint8_t>{1, 2, 255}));
    EXPECT_FALSE(parse_bridge_message(R"({"secret":"s","cmd":"write_pty","raw":[256]})", "s").has_value());
    // Without args the call carries an empty object.
    EXPECT_EQ(parse_bridge_message(R"({"secret":"s","cmd":"list_sessions"})", "s")->args, Json::object());

    EXPECT_EQ(bridge_reply(Json(nullptr)), R"({"ok":null})");
    EXPECT_EQ(bridge_reply(command_error("Session not found")), R"({"err":"Session not found"})");
}

// The page's JSON.stringify writes half a surrogate pair as an escape that no JSON reader
// takes: the call still reaches its command, whose reader names the member that holds it.
TEST(Bridge, ALoneSurrogateMakesItsMemberUnreadableNotTheCallUnauthorized) {
    const std::string reason = "lone surrogate in hex escape";
    struct Case {
        std::string args;
        std::map<std::string, std::string, std::less<>> unreadable;
    };
    const Case cases[] = {
        {R"({"id":"t1","data":"a\ud800b"})", {{"data", reason}}},
        {R"({"id":"t1","data":"\udc00"})", {{"data", reason}}},
        {R"({"id":"t1","data":"\ud800\ud800\udc00"})", {{"data", reason}}},
        {R"({"tools":["ok","\udbff"],"id":"\ud83d\ude00"})", {{"tools", reason}}},
        {R"({"body":{"nested":{"deep":"x\ud800"}},"path":"\\ud800"})", {{"body", reason}}},
    };
    for (const auto& c : cases) {
        auto call = parse_bridge_message(R"({"secret":"s","cmd":"write_pty","args":)" + c.args + "}", "s");
        ASSERT_TRUE(call.has_value()) << c.args << ": " << call.error().message;
        EXPECT_EQ(call->command, "write_pty");
        EXPECT_EQ(call->unreadable, c.unreadable) << c.args;
    }
    // A whole pair, and an escaped backslash before "u", are ordinary text.
    auto pair = parse_bridge_message(R"({"secret":"s","cmd":"x","args":{"data":"\ud83d\ude00 \\ud800"}})", "s");
    ASSERT_TRUE(pair.has_value());
    EXPECT_TRUE(pair->unreadable.empty());
    EXPECT_EQ(pair->args["data"], "\xF0\x9F\x98\x80 \\ud800");
    // The secret is still checked first.
    EXPECT_EQ(parse_bridge_message(R"({"secret":"guess","cmd":"x","args":{"data":"\ud800"}})", "s").error().message,
              kUnauthorizedCall);

    // The command's reader answers with the invalid-arguments message, in reading order.
    auto call = parse_bridge_message(R"({"secret":"s","cmd":"write_pty","args":{"id":"t1","data":"\ud800"}})", "s");
    ASSERT_TRUE(call.has_value());
    Invocation inv;
    inv.command = call->command;
    inv.args = call->args;
    inv.unreadable = call->unreadable;
    EXPECT_EQ(*inv.arg<std::string>("id"), "t1");
    EXPECT_EQ(inv.arg<std::string>("data").error(), "invalid args `data` for command `write_pty`: " + reason);
    EXPECT_EQ(inv.arg<std::optional<std::string>>("data").error(), "invalid args `data` for command `write_pty`: " + reason);
    EXPECT_EQ(inv.arg<Json>("data").error(), "invalid args `data` for command `write_pty`: " + reason);
}

TEST(Bridge, TheScriptHoldsItsSecretAndGuardsTheTopFrame) {
    auto script = bridge_script("0123abcd");
    EXPECT_NE(script.find("const secret = '0123abcd';"), std::string::npos);
    EXPECT_NE(script.find("if (window.top !== window) return;"), std::string::npos);
    EXPECT_NE(script.find("messageHandlers['zeph']"), std::string::npos);
    EXPECT_EQ(script.find("@SECRET@"), std::string::npos);
    EXPECT_NE(script.find("const settings = {};"), std::string::npos);
}

TEST(Bridge, SettingsArriveAsOneAsciiJsonObject) {
    auto script = bridge_script("0123abcd",
                                R"({"github_api":"http://127.0.0.1:8123","starter_account":"café '@SECRET@' </script>"})");
    EXPECT_NE(
        script.find(
            R"(const settings = {"github_api":"http://127.0.0.1:8123","starter_account":"caf\u00e9 '@SECRET@' </script>"};)"),
        std::string::npos);
    EXPECT_NE(script.find("'__ZEPH_SETTINGS__', fixed(settings)"), std::string::npos);
    // What is not an object is no settings at all.
    EXPECT_NE(bridge_script("s", "[1]").find("const settings = {};"), std::string::npos);
    EXPECT_NE(bridge_script("s", "{broken").find("const settings = {};"), std::string::npos);
}

TEST(Bridge, AStringsTextIsTheLibrarysToTheByte) {
    std::string controls;
    for (char c = 0; c < 0x20; ++c) controls += c;
    for (std::string text :
         {std::string(), std::string("plain base64 QUJD+/=="), controls, std::string("\"quoted\" \\ back\x7f"),
          std::string("caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80 end\r\n"), std::string(4096, 'x') + "\x1b[0m"}) {
        const std::string library = Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
        EXPECT_EQ(json_string(text), library);
        EXPECT_EQ(safe_dump(Json(text)), library);
    }
    // Invalid text is the library's to replace.
    for (std::string text : {"cut \xC3", "lone \x80 byte", "\xED\xA0\x80 surrogate", "\xF8\x88\x80\x80\x80"}) {
        EXPECT_EQ(json_string(text), std::nullopt);
        EXPECT_EQ(safe_dump(Json(text)), Json(text).dump(-1, ' ', false, Json::error_handler_t::replace));
    }
}

TEST(Bridge, PageMarksAreNamedAgesAndNothingElse) {
    EXPECT_EQ(parse_page_marks(R"([["script started",120.5],["first render",0]])"),
              (std::vector<PageMark>{{"script started", 120.5}, {"first render", 0}}));
    // What a page could put there that is no mark is left out, one entry at a time.
    const std::string long_name(65, 'x');
    EXPECT_EQ(parse_page_marks(R"([["ok",1],["",1],["neg",-1],["str","1"],["three",1,2],[1,1],"x",["line\nbreak",1],[")" +
                               long_name + R"(",1],["caf\u00e9",1]])"),
              (std::vector<PageMark>{{"ok", 1}}));
    EXPECT_EQ(parse_page_marks(R"([["big",1e400]])"), std::vector<PageMark>{});
    for (const char* text : {"", "not json", "{}", R"({"a":1})", "null", "[1"})
        EXPECT_EQ(parse_page_marks(text), std::vector<PageMark>{}) << text;
    std::string many = "[";
    for (int i = 0; i < 20; ++i) many += (i ? "," : "") + std::string(R"(["m",)") + std::to_string(i) + "]";
    EXPECT_EQ(parse_page_marks(many + "]").size(), 16u);
}

}  // namespace
}  // namespace zeph::framework
