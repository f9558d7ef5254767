// The relay to the hosted back end against a stand-in on loopback.
#include "commands/api_proxy/api_proxy.h"

#include <atomic>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

#include "framework/test_app.h"
#include "testing/loopback_server.h"

namespace zeph::commands {
namespace {

using nlohmann::json;

struct Seen {
    std::string body, content_type;
    std::optional<std::string> token;
};

class ApiProxy : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = http::HttpClient::create();
        ASSERT_TRUE(made) << made.error().message;
        client.emplace(std::move(*made));
        backend.server.Post(R"(/api/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex);
                ++requests;
                seen.body = req.body;
                seen.content_type = req.get_header_value("Content-Type");
                seen.token = req.has_header("X-App-Token") ? std::optional(req.get_header_value("X-App-Token")) : std::nullopt;
            }
            const std::string what = req.matches[1];
            if (what == "empty") res.status = 200;
            else if (what == "broken")
                res.status = 500, res.set_content(R"({"error":"model down"})", "application/json");
            else if (what == "busy")
                res.status = 429, res.set_content("slow down", "text/plain");
            else if (what == "denied")
                res.status = 401, res.set_content("no", "text/plain");
            else if (what == "moved")
                res.status = 307, res.set_header("Location", elsewhere.base() + "/landed");
            else
                res.set_content(R"({"command":"ls"})", "application/json");
        });
        backend.start();
        elsewhere.server.Post("/landed", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            elsewhere_token = req.has_header("X-App-Token");
            elsewhere_body = req.body;
            res.set_content("landed", "text/plain");
        });
        elsewhere.start();
    }

    Expected<std::string> call(const std::string& path, const json& body, const std::string& token = "zeph_0123456789abcdef") {
        return api_proxy(*client, backend.base(), path, body, token);
    }

    std::optional<http::HttpClient> client;
    test::LoopbackServer backend, elsewhere;
    std::mutex mutex;
    int requests = 0;
    Seen seen;
    std::optional<bool> elsewhere_token;
    std::string elsewhere_body;
};

TEST_F(ApiProxy, SendsTheBodyAndTokenAndGivesTheBodyBack) {
    auto reply = call("/api/translate", {{"text", "list files"}, {"n", {{"b", 1}, {"a", 2}}}});
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(*reply, R"({"command":"ls"})");
    EXPECT_EQ(seen.body, R"({"n":{"a":2,"b":1},"text":"list files"})");
    EXPECT_EQ(seen.content_type, "application/json");
    EXPECT_EQ(seen.token, "zeph_0123456789abcdef");

    auto empty = call("/api/empty", json::object(), "");
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_EQ(*empty, "");
    EXPECT_EQ(seen.token, std::nullopt) << "an empty token sends no header";
}

TEST_F(ApiProxy, ErrorStatusesGiveTheirTexts) {
    const std::pair<const char*, const char*> rows[] = {
        {"/api/broken", R"({"error":"model down"})"},
        {"/api/busy", "Rate limit exceeded. Try again later."},
        {"/api/denied", "Unauthorized"},
    };
    for (auto [path, text] : rows) {
        auto reply = call(path, json::object());
        ASSERT_FALSE(reply) << path;
        EXPECT_EQ(reply.error().message, text) << path;
    }
}

TEST_F(ApiProxy, ARedirectElsewhereGoesWithoutTheToken) {
    auto reply = call("/api/moved", {{"text", "x"}});
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(*reply, "landed");
    EXPECT_EQ(seen.token, "zeph_0123456789abcdef");
    EXPECT_EQ(elsewhere_token, false);
    EXPECT_EQ(elsewhere_body, R"({"text":"x"})") << "a 307 keeps the method and body";
}

TEST_F(ApiProxy, APathOffTheBaseIsRefusedBeforeAnyRequest) {
    for (const char* path : {"api/x", "", "@evil.example/api", "https://evil.example/api"}) {
        auto reply = call(path, json::object());
        ASSERT_FALSE(reply) << path;
        EXPECT_NE(reply.error().message.find("must begin with"), std::string::npos) << reply.error().message;
    }
    EXPECT_EQ(requests, 0);
    // A base with no server behind it: the HTTP library's own description.
    auto down = api_proxy(*client, "http://127.0.0.1:1", "/api/x", json::object(), "");
    ASSERT_FALSE(down);
    EXPECT_NE(down.error().message.find("onnect"), std::string::npos) << down.error().message;
}

TEST(ApiProxyCommand, ABodyThatIsNoObjectIsAnArgumentError) {
    framework::AppBuilder builder;
    builder.manage<http::HttpClient>(std::move(*http::HttpClient::create()));
    register_api_proxy_command(builder.commands());
    auto t = test::make_test_app(std::move(builder));
    auto reply = t.call("api_proxy", {{"path", "/api/x"}, {"body", json::array()}, {"token", ""}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "invalid args `body` for command `api_proxy`: expected a map");
}

}  // namespace
}  // namespace zeph::commands
