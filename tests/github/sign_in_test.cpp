// The device sign-in and the token store against a loopback stand-in for both GitHub hosts.
#include "github/sign_in.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "github/stand_in.h"
#include "github/token_store.h"
#include "platform/platform.h"
#include "testing/temp_home.h"

namespace zeph::github {
namespace {

using test::Answer;
using test::Recorded;
using test::StandIn;

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

class SignIn : public ::testing::Test {
protected:
    zeph::test::TempHome home;
    StandIn github;
    GitHubConfig config = github.config(home.path() / "home");
    fs::path token_file = home.path() / "home" / ".pellu-github" / "token.json";

    // The token endpoint answers `token_reply`, /user answers `user`.
    void serve(Answer token_reply, Answer user = {200, R"({"login":"octo","avatar_url":"https://avatars.example/octo"})"}) {
        github.answer([=](const Recorded& r) {
            if (r.target == "/login/oauth/access_token") return token_reply;
            if (r.target == "/user") return user;
            return Answer{404, "{}"};
        });
    }
};

TEST_F(SignIn, StartSendsTheExactFormAndAnswersTheFourFields) {
    github.answer([](const Recorded&) {
        return Answer{
            200,
            R"({"device_code":"dc1","user_code":"WDJB-MJHT","verification_uri":"https://example/device","expires_in":900,"interval":5})"};
    });
    auto reply = device_start(config);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(*reply, (Json{{"device_code", "dc1"},
                            {"interval", 5},
                            {"user_code", "WDJB-MJHT"},
                            {"verification_uri", "https://example/device"}}));
    EXPECT_EQ(reply->dump(),
              R"({"device_code":"dc1","interval":5,"user_code":"WDJB-MJHT","verification_uri":"https://example/device"})");
    auto requests = github.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/login/device/code");
    EXPECT_EQ(requests[0].body, "client_id=Iv1a2b3c4d5e6f7g8h9i&scope=repo%2Cread%3Auser");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(requests[0].has_header("User-Agent"));
    EXPECT_FALSE(requests[0].has_header("Authorization"));
}

TEST_F(SignIn, StartFailures) {
    github.answer([](const Recorded&) { return Answer{404, "no such app", "text/plain"}; });
    auto refused = device_start(config);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "GitHub returned 404 Not Found: no such app");

    github.answer([](const Recorded&) { return Answer{200, R"({"device_code":"d","user_code":"u","verification_uri":"v"})"}; });
    auto no_interval = device_start(config);
    ASSERT_FALSE(no_interval);
    EXPECT_TRUE(no_interval.error().message.starts_with("Failed to parse response: ")) << no_interval.error().message;

    github.answer([](const Recorded&) { return Answer{200, "<html>", "text/html"}; });
    auto not_json = device_start(config);
    ASSERT_FALSE(not_json);
    EXPECT_TRUE(not_json.error().message.starts_with("Failed to parse response: ")) << not_json.error().message;

    StandIn gone;
    GitHubConfig closed = gone.config(home.path() / "home");
    closed.web = "http://127.0.0.1:1";
    auto unreachable = device_start(closed);
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().message.starts_with("Request failed: ")) << unreachable.error().message;
}

TEST_F(SignIn, PollAnswersEveryReplyOfTheTokenEndpoint) {
    struct Case {
        Answer reply;
        std::optional<Json> answer;  // else the failure
        std::string failure;
    };
    const std::vector<Case> cases = {
        {{200, R"({"error":"authorization_pending"})"}, Json{{"status", "pending"}}, ""},
        {{400, R"({"error":"authorization_pending"})"}, Json{{"status", "pending"}}, ""},
        // GitHub's new pace, else the caller's + 5.
        {{200, R"({"error":"slow_down","interval":10})"}, Json{{"interval", 10}, {"status", "pending"}}, ""},
        {{200, R"({"error":"slow_down"})"}, Json{{"interval", 12}, {"status", "pending"}}, ""},
        {{200, R"({"error":"expired_token"})"}, std::nullopt, "Device code expired. Please start again."},
        {{200, R"({"error":"access_denied"})"}, std::nullopt, "Access denied by user."},
        {{200, R"({"error":"unsupported_grant_type"})"}, std::nullopt, "OAuth error: unsupported_grant_type"},
        {{200, R"({"error":"access_denied","access_token":"t","token_type":"bearer","scope":"repo"})"},
         std::nullopt,
         "Access denied by user."},
        {{200, R"({"access_token":"t","token_type":"bearer"})"}, std::nullopt, "Unexpected response from GitHub"},
        {{502, "Bad gateway", "text/plain"}, std::nullopt, "Failed to parse response: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.body);
        serve(c.reply);
        auto reply = device_poll(config, "dc1", 7);
        if (c.answer) {
            ASSERT_TRUE(reply) << reply.error().message;
            EXPECT_EQ(*reply, *c.answer);
        } else {
            ASSERT_FALSE(reply);
            EXPECT_TRUE(reply.error().message.starts_with(c.failure)) << reply.error().message;
        }
        EXPECT_FALSE(fs::exists(token_file));
    }
    auto first = github.requests().front();
    EXPECT_EQ(first.target, "/login/oauth/access_token");
    EXPECT_EQ(first.body,
              "client_id=Iv1a2b3c4d5e6f7g8h9i&device_code=dc1&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
    EXPECT_EQ(first.header("Accept"), "application/json");
    EXPECT_FALSE(first.has_header("User-Agent"));
}

TEST_F(SignIn, ApprovalStoresTheSignInSealedAndPrivate) {
    serve({200, R"({"access_token":"gho_secret123","token_type":"bearer","scope":""})"});
    auto reply = device_poll(config, "dc1", 5);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->dump(), R"({"avatar_url":"https://avatars.example/octo","status":"complete","username":"octo"})");

    auto user = github.requests().back();
    EXPECT_EQ(user.method, "GET");
    EXPECT_EQ(user.target, "/user");
    EXPECT_EQ(user.header("Authorization"), "Bearer gho_secret123");
    EXPECT_EQ(user.header("User-Agent"), "ZephForge-Desktop");
    EXPECT_FALSE(user.has_header("Accept"));

    auto text = platform::read_file(token_file);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("gho_secret123"), std::string::npos);
    auto json = Json::parse(*text);
    std::string sealed = json["access_token"];
    // Pretty, in field order, no line break at the end.
    EXPECT_EQ(*text, "{\n  \"access_token\": \"" + sealed +
                         "\",\n  \"token_type\": \"bearer\",\n  \"scope\": \"\",\n  \"username\": \"octo\",\n"
                         "  \"avatar_url\": \"https://avatars.example/octo\"\n}");
    EXPECT_EQ(mode_of(token_file), 0600u);
    EXPECT_EQ(mode_of(token_file.parent_path()), 0700u);

    EXPECT_EQ(stored_access_token(config), "gho_secret123");
    EXPECT_EQ(auth_status(config).dump(),
              R"({"authenticated":true,"avatar_url":"https://avatars.example/octo","username":"octo"})");
}

TEST_F(SignIn, AFailedIdentityLookupStillSignsIn) {
    for (const Answer& user : {Answer{500, R"({"message":"Server Error"})"}, Answer{200, "not json", "text/plain"},
                               Answer{200, R"({"login":42,"avatar_url":null})"}}) {
        SCOPED_TRACE(user.body);
        serve({200, R"({"access_token":"gho_x","token_type":"bearer","scope":"repo"})"}, user);
        auto reply = device_poll(config, "dc1", 5);
        ASSERT_TRUE(reply) << reply.error().message;
        EXPECT_EQ(*reply, (Json{{"avatar_url", nullptr}, {"status", "complete"}, {"username", nullptr}}));
        auto stored = load_stored_token(config);
        ASSERT_TRUE(stored);
        EXPECT_FALSE(stored->username);
        EXPECT_FALSE(stored->avatar_url);
    }
}

TEST_F(SignIn, WithoutAHomeNothingIsWritten) {
    serve({200, R"({"access_token":"gho_x","token_type":"bearer","scope":"repo"})"});
    GitHubConfig homeless = config;
    homeless.home.reset();
    auto reply = device_poll(homeless, "dc1", 5);
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().message.starts_with("Failed to create token dir: ")) << reply.error().message;
    EXPECT_FALSE(fs::exists(platform::temp_dir() / ".pellu-github"));
    EXPECT_EQ(auth_status(homeless), (Json{{"authenticated", false}}));
}

TEST_F(SignIn, StoredFilesAsTheyMayBe) {
    fs::create_directories(token_file.parent_path());
    struct Case {
        std::string text;
        bool signed_in;
    };
    const std::vector<Case> cases = {
        // Written in clear by hand or by an older version: still read.
        {R"({"access_token":"gho_clear","token_type":"bearer","scope":"repo","username":"octo","avatar_url":null})", true},
        {R"({"access_token":"gho_clear","token_type":"bearer","scope":"repo","extra":1})"
         "\n\t ",
         true},
        {R"({"access_token":"gho_clear","token_type":"bearer"})", false},
        {R"({"access_token":"gho_clear","token_type":"bearer","scope":null})", false},
        {R"({"access_token":"gho_clear","token_type":"bearer","scope":"repo"} trailing)", false},
        {"not json", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(platform::write_file_atomic(token_file, c.text));
        EXPECT_EQ(auth_status(config)["authenticated"], c.signed_in);
        EXPECT_EQ(stored_access_token(config), c.signed_in ? Json("gho_clear") : Json(nullptr));
    }
    ASSERT_TRUE(remove_stored_token(config));
    EXPECT_FALSE(fs::exists(token_file));
    EXPECT_TRUE(fs::exists(token_file.parent_path()));
    EXPECT_TRUE(remove_stored_token(config));  // nothing there is fine
    EXPECT_EQ(stored_access_token(config), nullptr);
}

}  // namespace
}  // namespace zeph::github
