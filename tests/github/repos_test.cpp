// Listing and creating repositories against the loopback stand-in, with and without a sign-in.
#include "github/repos.h"

#include <gtest/gtest.h>

#include "github/stand_in.h"
#include "github/token_store.h"
#include "testing/temp_home.h"

namespace zeph::github {
namespace {

using test::Answer;
using test::Recorded;
using test::StandIn;
using Json = nlohmann::json;

class Repos : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(save_stored_token(config, {.access_token = "gho_t", .token_type = "bearer", .scope = "repo"}));
    }
    zeph::test::TempHome home;
    StandIn github;
    GitHubConfig config = github.config(home.path() / "home");
};

void expect_api_headers(const Recorded& r) {
    EXPECT_EQ(r.header("Authorization"), "Bearer gho_t");
    EXPECT_EQ(r.header("User-Agent"), "ZephForge-Desktop");
    EXPECT_EQ(r.header("Accept"), "application/vnd.github+json");
}

TEST_F(Repos, ListingAsksForOnePageByLastUpdate) {
    github.answer([](const Recorded& r) {
        return r.target.ends_with("page=3") ? Answer{200, R"([{"name":"b","full_name":"octo/b"}])"} : Answer{200, "[]"};
    });
    auto first = list_repos(config, 1);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, Json::array());
    auto third = list_repos(config, 3);
    ASSERT_TRUE(third) << third.error().message;
    EXPECT_EQ(third->dump(), R"([{"full_name":"octo/b","name":"b"}])");
    auto requests = github.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/user/repos?sort=updated&per_page=30&page=1");
    EXPECT_EQ(requests[1].target, "/user/repos?sort=updated&per_page=30&page=3");
    expect_api_headers(requests[0]);

    github.answer([](const Recorded&) { return Answer{401, R"({"message":"Bad credentials"})"}; });
    auto refused = list_repos(config, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, R"(Failed to list repos: {"message":"Bad credentials"})");
    github.answer([](const Recorded&) { return Answer{200, "oops", "text/plain"}; });
    auto garbled = list_repos(config, 1);
    ASSERT_FALSE(garbled);
    EXPECT_TRUE(garbled.error().message.starts_with("Parse error: ")) << garbled.error().message;
}

TEST_F(Repos, CreationBodiesAndReplies) {
    github.answer([](const Recorded&) {
        return Answer{
            201,
            R"({"full_name":"octo/app","html_url":"https://example/octo/app","clone_url":"https://example/octo/app.git","id":1})"};
    });
    auto made = create_repo(config, "app", std::nullopt, false);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(
        made->dump(),
        R"({"clone_url":"https://example/octo/app.git","full_name":"octo/app","html_url":"https://example/octo/app","ssh_url":null})");
    ASSERT_TRUE(create_repo(config, "app", "", true));
    ASSERT_TRUE(create_repo(config, "app", "Mine", false));
    auto requests = github.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/user/repos");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    expect_api_headers(requests[0]);
    EXPECT_EQ(requests[0].body, R"({"name":"app","private":false,"auto_init":false})");
    EXPECT_EQ(requests[1].body, R"({"name":"app","description":"","private":true,"auto_init":false})");
    EXPECT_EQ(requests[2].body, R"({"name":"app","description":"Mine","private":false,"auto_init":false})");

    const std::string taken =
        R"({"message":"Repository creation failed.","errors":[{"message":"name already exists on this account"}]})";
    github.answer([&](const Recorded&) { return Answer{422, taken}; });
    auto refused = create_repo(config, "app", std::nullopt, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Failed to create repo: " + taken);
}

TEST_F(Repos, NothingIsAskedWithoutASignIn) {
    ASSERT_TRUE(remove_stored_token(config));
    auto listed = list_repos(config, 1);
    auto made = create_repo(config, "app", std::nullopt, false);
    ASSERT_FALSE(listed);
    ASSERT_FALSE(made);
    EXPECT_EQ(listed.error().message, "Not authenticated with GitHub");
    EXPECT_EQ(made.error().message, "Not authenticated with GitHub");
    EXPECT_TRUE(github.requests().empty());
}

}  // namespace
}  // namespace zeph::github
