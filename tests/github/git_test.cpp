// Status and push with the real git against bare repositories behind a loopback smart-HTTP
// stand-in (git http-backend as CGI) that demands the sign-in's token as Basic credentials.
#include "github/git.h"

#include <gtest/gtest.h>

#include <fstream>

#include "github/stand_in.h"
#include "github/token_store.h"
#include "platform/platform.h"
#include "testing/git_http_backend.h"
#include "testing/temp_home.h"

namespace zeph::github {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Runs git in `dir` and gives its output; the test fails on a non-zero exit.
std::string git(const fs::path& dir, std::vector<std::string> args) {
    auto run = platform::run_capture({.program = "/usr/bin/git", .args = std::move(args), .cwd = dir});
    EXPECT_TRUE(run && run->exit_code == 0) << (run ? run->err : run.error().message);
    return run ? run->out : "";
}

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::string read(const fs::path& file) {
    auto text = platform::read_file(file);
    return text ? *text : "";
}

// Every file under `dir`, read whole, joined.
std::string everything_under(const fs::path& dir) {
    std::string all;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(dir, ec))
        if (e.is_regular_file(ec)) all += read(e.path());
    return all;
}

// Smart HTTP over git http-backend; repositories live under root as <owner>/<name>.git.
class GitServer {
public:
    GitServer(fs::path root, std::string token) : root_(std::move(root)), token_(std::move(token)) {
        auto serve = [this](const httplib::Request& request, httplib::Response& response) { this->serve(request, response); };
        server_.server.Get(".*", serve);
        server_.server.Post(".*", serve);
        server_.start();
    }
    std::string base() const { return server_.base(); }
    fs::path bare(const std::string& owner_name) {
        fs::path repo = root_ / (owner_name + ".git");
        fs::create_directories(repo);
        git(repo, {"init", "--bare", "--quiet", "--initial-branch=main"});
        return repo;
    }
    std::vector<std::string> authorizations() {
        std::lock_guard lock(mutex_);
        return authorizations_;
    }

private:
    void serve(const httplib::Request& request, httplib::Response& response) {
        const std::string authorization = request.get_header_value("Authorization");
        {
            std::lock_guard lock(mutex_);
            authorizations_.push_back(authorization);
        }
        if (authorization != zeph::test::basic_credentials(token_)) {
            response.status = 401;
            response.set_header("WWW-Authenticate", "Basic realm=\"stand-in\"");
            return;
        }
        zeph::test::serve_git_http_backend(root_, request, response);
    }

    fs::path root_;
    std::string token_;
    std::mutex mutex_;
    std::vector<std::string> authorizations_;
    zeph::test::LoopbackServer server_;  // last: stopped before the rest goes
};

constexpr const char* kToken = "gho_PushToken0123456789";

class Push : public ::testing::Test {
protected:
    void SetUp() override {
        // The user's own settings: a helper that would write any password it is handed in clear.
        write(home_dir / ".gitconfig", "[credential]\n\thelper = store\n[init]\n\tdefaultBranch = master\n");
        home.set("GIT_CONFIG_NOSYSTEM", "1");
        // Every git the push starts goes through a wrapper that records its arguments.
        write(wrapper_dir / "git", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (home.path() / "git-args.log").string() +
                                       "'\nexec /usr/bin/git \"$@\"\n");
        fs::permissions(wrapper_dir / "git", fs::perms::owner_all);
        home.set("PATH", wrapper_dir.string() + ":" + platform::env_var("PATH").value_or("/usr/bin:/bin"));
        ASSERT_TRUE(save_stored_token(config, {.access_token = kToken, .token_type = "bearer", .scope = "repo", .username = "octo"}));
    }
    fs::path project(const std::string& name, const std::string& content) {
        fs::path dir = home.path() / "projects" / name;
        write(dir / "index.html", content);
        write(dir / ".env.local", "API_KEY=very-secret\n");
        write(dir / "node_modules" / "dep" / "index.js", "module.exports = 1;\n");
        return dir;
    }

    zeph::test::TempHome home;
    fs::path home_dir = home.path() / "home";
    fs::path wrapper_dir = home.path() / "bin";
    GitServer server{home.path() / "served", kToken};
    GitHubConfig config{.web = server.base(), .api = server.base(), .client_id = "Iv1", .noreply_domain = "users.noreply.example",
                        .home = home_dir};
};

TEST_F(Push, ProjectReachesMainOnceWithTheSignInAndNoTokenAnywhere) {
    fs::path remote = server.bare("octo/my-app");
    fs::path dir = project("my-app", "<h1>hello</h1>\n");
    // An old origin elsewhere is replaced.
    git(dir, {"init", "--quiet"});
    git(dir, {"remote", "add", "origin", "https://elsewhere.example/x.git"});

    auto pushed = push_repo(config, dir.string(), server.base() + "/octo/my-app");
    ASSERT_TRUE(pushed) << pushed.error();
    EXPECT_EQ(*pushed, "Pushed successfully");

    EXPECT_EQ(git(remote, {"log", "-1", "--format=%s|%an|%ae", "main"}), "Ship it via ZephForge|octo|octo@users.noreply.example\n");
    const std::string files = git(remote, {"ls-tree", "-r", "--name-only", "main"});
    EXPECT_EQ(files, ".gitignore\nindex.html\n");
    EXPECT_EQ(git(dir, {"remote", "get-url", "origin"}), server.base() + "/octo/my-app.git\n");
    EXPECT_EQ(git(dir, {"rev-parse", "--abbrev-ref", "main@{upstream}"}), "origin/main\n");

    std::string ignore = read(dir / ".gitignore");
    ASSERT_TRUE(ignore.starts_with("\n# Added by ZephForge Ship It\nnode_modules/\n.pnp.*\n")) << ignore;
    EXPECT_TRUE(ignore.ends_with(".pellu-github/\n*.tsbuildinfo\n"));

    // Again, with a change: nothing is added to .gitignore twice, and the push goes on.
    write(dir / "index.html", "<h1>hello again</h1>\n");
    auto again = push_repo(config, dir.string(), "http://octo@" + server.base().substr(7) + "/octo/my-app.git/");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(read(dir / ".gitignore"), ignore);
    EXPECT_EQ(git(remote, {"show", "main:index.html"}), "<h1>hello again</h1>\n");

    // The token went only by the credential helper: no argument, no file of the project or the
    // user holds it, and the stand-in saw it only as Basic credentials.
    EXPECT_EQ(read(home.path() / "git-args.log").find(kToken), std::string::npos);
    EXPECT_NE(read(home.path() / "git-args.log").find("push -u origin main"), std::string::npos);
    EXPECT_EQ(everything_under(dir / ".git").find(kToken), std::string::npos);
    EXPECT_FALSE(fs::exists(home_dir / ".git-credentials"));
    auto seen = server.authorizations();
    EXPECT_NE(std::find(seen.begin(), seen.end(), zeph::test::basic_credentials(kToken)), seen.end());
}

TEST_F(Push, ARepositoryWithOtherHistoryRefusesAndKeepsIt) {
    fs::path remote = server.bare("octo/site");
    ASSERT_TRUE(push_repo(config, project("site", "first\n").string(), server.base() + "/octo/site.git"));
    const std::string before = git(remote, {"rev-parse", "main"});

    fs::path other = home.path() / "elsewhere" / "site";
    write(other / "index.html", "second\n");
    auto refused = push_repo(config, other.string(), server.base() + "/octo/site.git");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("git push -u origin main failed: ")) << refused.error();
    EXPECT_EQ(refused.error().find(kToken), std::string::npos);
    EXPECT_EQ(git(remote, {"rev-parse", "main"}), before);
}

TEST_F(Push, AnotherHostGetsNoCredentials) {
    GitServer stranger(home.path() / "stranger", "some-other-token");
    stranger.bare("octo/app");
    auto refused = push_repo(config, project("app", "x\n").string(), stranger.base() + "/octo/app.git");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("git push -u origin main failed: ")) << refused.error();
    for (const auto& seen : stranger.authorizations()) EXPECT_EQ(seen, "");
    EXPECT_EQ(git(home.path() / "projects" / "app", {"remote", "get-url", "origin"}), stranger.base() + "/octo/app.git\n");
}

TEST_F(Push, RefusalsBeforeGitRuns) {
    auto missing = push_repo(config, (home.path() / "nope").string(), server.base() + "/octo/a");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Directory not found: " + (home.path() / "nope").string());

    fs::path dir = project("plain", "x\n");
    home.set("PATH", (home.path() / "empty").string());
    auto no_git = push_repo(config, dir.string(), server.base() + "/octo/a");
    ASSERT_FALSE(no_git);
    EXPECT_TRUE(no_git.error().starts_with("Failed to run git: ")) << no_git.error();
    EXPECT_EQ(check_repo(config, dir.string()), (Json{{"hasGit", false}, {"remote", nullptr}}));
    fs::create_directories(dir / ".git");
    EXPECT_EQ(check_repo(config, dir.string()), (Json{{"hasGit", true}, {"remote", nullptr}}));

    ASSERT_TRUE(remove_stored_token(config));
    auto signed_out = push_repo(config, dir.string(), server.base() + "/octo/a");
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error(), "Not authenticated with GitHub");
}

TEST(CloneAddress, EveryFormOfAGitHubAddressGivesThePlainOne) {
    GitHubConfig config{.web = "https://github.com"};
    for (const char* form : {"git@github.com:octo/app.git", "https://github.com/octo/app.git", "https://github.com/octo/app",
                             "https://github.com/octo/app/", "http://github.com/octo/app", "https://octo@github.com/octo/app.git",
                             "https://GitHub.com/octo/app.git.git"}) {
        SCOPED_TRACE(form);
        EXPECT_EQ(normalize_clone_url(config, form), "https://github.com/octo/app.git");
    }
    for (const char* other : {"https://gitlab.example/octo/app.git", "https://github.com.evil.example/octo/app",
                              "https://github.com:8443/octo/app.git", "/srv/git/app.git"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(normalize_clone_url(config, other), other);
    }
}

TEST(IgnoreEntries, AddedOnceInOrder) {
    auto fresh = append_missing_ignore_entries("");
    ASSERT_TRUE(fresh);
    std::string expected = "\n# Added by ZephForge Ship It\n";
    for (auto entry : SHIP_IT_IGNORE_ENTRIES) (expected += entry) += '\n';
    EXPECT_EQ(*fresh, expected);

    std::string listed = "# mine\r\n";
    for (auto entry : SHIP_IT_IGNORE_ENTRIES) listed += "  " + std::string(entry) + " \r\n";
    EXPECT_FALSE(append_missing_ignore_entries(listed));

    auto partial = append_missing_ignore_entries("node_modules/\n*.log");
    ASSERT_TRUE(partial);
    EXPECT_TRUE(partial->starts_with("node_modules/\n*.log\n\n# Added by ZephForge Ship It\n.pnp.*\n")) << *partial;
    EXPECT_EQ(partial->find("node_modules/", 1), std::string::npos);
}

TEST(CheckRepo, WhatTheFolderSays) {
    zeph::test::TempHome home;
    GitHubConfig config{.web = "https://github.com"};
    auto with_origin = [&](const std::string& name, const std::string& origin) {
        fs::path dir = home.path() / name;
        fs::create_directories(dir);
        git(dir, {"init", "--quiet"});
        if (!origin.empty()) git(dir, {"remote", "add", "origin", origin});
        return dir.string();
    };
    struct Case {
        std::string dir;
        Json answer;
    };
    fs::path parent = with_origin("parent", "https://github.com/octo/parent.git");
    fs::create_directories(parent / "sub" / "folder");
    fs::create_directories(home.path() / "bare-folder");
    const std::vector<Case> cases = {
        {with_origin("ssh", "git@github.com:octo/app.git"),
         {{"hasGit", true}, {"htmlUrl", "https://github.com/octo/app"}, {"isGitHub", true}, {"remote", "git@github.com:octo/app.git"}, {"repoName", "app"}}},
        {with_origin("none", ""), {{"hasGit", true}, {"remote", nullptr}}},
        {(home.path() / "missing").string(), {{"hasGit", false}, {"remote", nullptr}}},
        {(home.path() / "bare-folder").string(), {{"hasGit", false}, {"remote", nullptr}}},
        {(parent / "sub" / "folder").string(),
         {{"hasGit", true}, {"htmlUrl", "https://github.com/octo/parent"}, {"isGitHub", true}, {"remote", "https://github.com/octo/parent.git"}, {"repoName", "parent"}}},
        {with_origin("lookalike", "https://github.com.evil.example/octo/app.git"),
         {{"hasGit", true}, {"htmlUrl", "https://github.com.evil.example/octo/app.git"}, {"isGitHub", false},
          {"remote", "https://github.com.evil.example/octo/app.git"}, {"repoName", "app"}}},
        {with_origin("userinfo", "https://octo:gho_secret@github.com/octo/app.git"),
         {{"hasGit", true}, {"htmlUrl", "https://github.com/octo/app"}, {"isGitHub", true}, {"remote", "https://github.com/octo/app.git"}, {"repoName", "app"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        EXPECT_EQ(check_repo(config, c.dir), c.answer);
    }
}

}  // namespace
}  // namespace zeph::github
