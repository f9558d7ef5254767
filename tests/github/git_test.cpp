// Status and push with the real git against bare repositories behind a loopback smart-HTTP
// stand-in (git http-backend as CGI) that demands the sign-in's token as Basic credentials.
#include "github/git.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "github/stand_in.h"
#include "github/token_store.h"
#include "platform/platform.h"
#include "testing/git_http_backend.h"
#include "testing/tcp_listener.h"
#include "testing/temp_home.h"
#include "testing/tree_walk.h"
#include "testing/wait.h"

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
    zeph::test::walk_tree(dir, [&](const fs::directory_entry& e) {
        std::error_code ec;
        if (e.is_regular_file(ec)) all += read(e.path());
        return true;
    });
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
        ASSERT_TRUE(
            save_stored_token(config, {.access_token = kToken, .token_type = "bearer", .scope = "repo", .username = "octo"}));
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
    GitHubConfig config{.web = server.base(),
                        .api = server.base(),
                        .client_id = "Iv1",
                        .noreply_domain = "users.noreply.example",
                        .home = home_dir};
};

TEST_F(Push, ProjectReachesMainOnceWithTheSignInAndNoTokenAnywhere) {
    fs::path remote = server.bare("octo/my-app");
    fs::path dir = project("my-app", "<h1>hello</h1>\n");
    // An old origin on GitHub is replaced.
    git(dir, {"init", "--quiet"});
    git(dir, {"remote", "add", "origin", server.base() + "/octo/old-name.git"});

    auto pushed = push_repo(config, dir.string(), server.base() + "/octo/my-app");
    ASSERT_TRUE(pushed) << pushed.error().message;
    EXPECT_EQ(*pushed, "Pushed successfully");

    EXPECT_EQ(git(remote, {"log", "-1", "--format=%s|%an|%ae", "main"}),
              "Ship it via ZephForge|octo|octo@users.noreply.example\n");
    const std::string files = git(remote, {"ls-tree", "-r", "--name-only", "main"});
    EXPECT_EQ(files, ".gitignore\nindex.html\n");
    EXPECT_EQ(git(dir, {"remote", "get-url", "origin"}), server.base() + "/octo/my-app.git\n");
    EXPECT_EQ(git(dir, {"rev-parse", "--abbrev-ref", "HEAD@{upstream}"}), "origin/main\n");

    std::string ignore = read(dir / ".gitignore");
    ASSERT_TRUE(ignore.starts_with("\n# Added by ZephForge Ship It\nnode_modules/\n.pnp.*\n")) << ignore;
    EXPECT_TRUE(ignore.ends_with(".pellu-github/\n*.tsbuildinfo\n"));

    // Again, with a change: nothing is added to .gitignore twice, and the push goes on.
    write(dir / "index.html", "<h1>hello again</h1>\n");
    auto again = push_repo(config, dir.string(), "http://octo@" + server.base().substr(7) + "/octo/my-app.git/");
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(read(dir / ".gitignore"), ignore);
    EXPECT_EQ(git(remote, {"show", "main:index.html"}), "<h1>hello again</h1>\n");

    // The token went only by the credential helper: no argument, no file of the project or the
    // user holds it, and the stand-in saw it only as Basic credentials.
    EXPECT_EQ(read(home.path() / "git-args.log").find(kToken), std::string::npos);
    EXPECT_NE(read(home.path() / "git-args.log").find("push -u origin HEAD:main"), std::string::npos);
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
    EXPECT_TRUE(refused.error().message.starts_with("git push -u origin HEAD:main failed: ")) << refused.error().message;
    EXPECT_EQ(refused.error().message.find(kToken), std::string::npos);
    EXPECT_EQ(git(remote, {"rev-parse", "main"}), before);
}

TEST_F(Push, AnotherHostGetsNoCredentials) {
    GitServer stranger(home.path() / "stranger", "some-other-token");
    stranger.bare("octo/app");
    auto refused = push_repo(config, project("app", "x\n").string(), stranger.base() + "/octo/app.git");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("git push -u origin HEAD:main failed: ")) << refused.error().message;
    for (const auto& seen : stranger.authorizations()) EXPECT_EQ(seen, "");
    EXPECT_EQ(git(home.path() / "projects" / "app", {"remote", "get-url", "origin"}), stranger.base() + "/octo/app.git\n");
}

// A project with history: a .env.local committed once and untracked later, and a commit that
// holds .npmrc (with its token line) and id_rsa. Nothing reaches the remote, and the refusal
// names each of them; the ignore entries cover them from now on.
TEST_F(Push, SecretFilesInTheTreeOrTheHistoryStopThePushBeforeAnythingLeaves) {
    fs::path remote = server.bare("octo/leaky");
    fs::path dir = home.path() / "projects" / "leaky";
    write(dir / "index.html", "x\n");
    write(dir / ".env.local", "API_KEY=very-secret\n");
    git(dir, {"init", "--quiet"});
    git(dir, {"add", "-A"});
    git(dir, {"-c", "user.name=u", "-c", "user.email=u@example", "commit", "--quiet", "-m", "first"});
    git(dir, {"rm", "--cached", "--quiet", ".env.local"});
    write(dir / ".gitignore", ".env.local\n");
    write(dir / ".npmrc", "//registry.npmjs.org/:_authToken=npm_SecretToken\n");
    write(dir / "keys" / "id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
    write(dir / ".env.test", "TEST_KEY=1\n");
    write(dir / ".env.example", "API_KEY=\n");
    write(dir / "android" / "release.keystore", "keystore\n");
    git(dir, {"add", "-A"});
    git(dir, {"-c", "user.name=u", "-c", "user.email=u@example", "commit", "--quiet", "-m", "second"});

    auto refused = push_repo(config, dir.string(), server.base() + "/octo/leaky.git");
    ASSERT_FALSE(refused);
    const std::string& message = refused.error().message;
    EXPECT_TRUE(message.starts_with("Nothing was pushed: these files hold secrets")) << message;
    for (const char* named :
         {"\n.env.local (in an earlier commit)", "\n.npmrc (in an earlier commit)", "\nkeys/id_rsa (in an earlier commit)",
          "\n.env.test (in an earlier commit)", "\nandroid/release.keystore (in an earlier commit)"})
        EXPECT_NE(message.find(named), std::string::npos) << named << " in " << message;
    EXPECT_EQ(message.find(".env.example"), std::string::npos) << message;
    // Nothing reached the remote: no branch, no object, no request with the token.
    EXPECT_EQ(git(remote, {"for-each-ref"}), "");
    EXPECT_EQ(everything_under(remote / "objects").find("very-secret"), std::string::npos);
    auto seen = server.authorizations();
    EXPECT_EQ(std::find(seen.begin(), seen.end(), zeph::test::basic_credentials(kToken)), seen.end());
    EXPECT_EQ(git(dir, {"log", "--format=%s"}), "second\nfirst\n");
    // From now on those files are ignored (the example is not).
    const std::string ignore = read(dir / ".gitignore");
    for (const char* entry : {"\n.env.*\n!.env.example\n", "\n*.keystore\n", "\nid_rsa*\n", "\n.npmrc\n", "\n.pypirc\n"})
        EXPECT_NE(ignore.find(entry), std::string::npos) << entry;
    EXPECT_EQ(git(dir, {"check-ignore", ".npmrc", "keys/id_rsa", ".env.test", "android/release.keystore"}),
              ".npmrc\nkeys/id_rsa\n.env.test\nandroid/release.keystore\n");

    // Without the history, a tree with such files ignored pushes, and they stay here.
    fs::path fresh = home.path() / "projects" / "fresh";
    write(fresh / "index.html", "y\n");
    write(fresh / ".npmrc", "//registry.npmjs.org/:_authToken=npm_SecretToken\n");
    write(fresh / ".env.example", "API_KEY=\n");
    fs::path fresh_remote = server.bare("octo/fresh");
    ASSERT_TRUE(push_repo(config, fresh.string(), server.base() + "/octo/fresh.git"));
    EXPECT_EQ(git(fresh_remote, {"ls-tree", "-r", "--name-only", "main"}), ".env.example\n.gitignore\nindex.html\n");
}

// A .gitignore that is a link stays one; the file it leads to takes the entries. (git itself
// reads no linked .gitignore, so only a project without secret files goes out.)
TEST_F(Push, ALinkedGitignoreStaysALink) {
    server.bare("octo/linked");
    fs::path dir = home.path() / "projects" / "linked";
    write(dir / "index.html", "y\n");
    write(home.path() / "shared.gitignore", "*.log\n");
    fs::create_symlink(home.path() / "shared.gitignore", dir / ".gitignore");
    auto pushed = push_repo(config, dir.string(), server.base() + "/octo/linked.git");
    ASSERT_TRUE(pushed) << pushed.error().message;
    EXPECT_TRUE(fs::is_symlink(dir / ".gitignore"));
    EXPECT_TRUE(read(home.path() / "shared.gitignore").starts_with("*.log\n\n# Added by ZephForge Ship It\n"));
}

TEST_F(Push, AGitignoreThatCannotBeWrittenStopsThePush) {
    fs::path remote = server.bare("octo/locked");
    fs::path dir = project("locked", "x\n");
    fs::create_directories(dir / ".gitignore");  // a folder where the file would go
    auto refused = push_repo(config, dir.string(), server.base() + "/octo/locked.git");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("Failed to read .gitignore: ")) << refused.error().message;
    EXPECT_EQ(git(remote, {"for-each-ref"}), "");
}

// The user's repository is theirs: an origin elsewhere is refused with nothing changed, and the
// branch being pushed keeps its name (a local main is never overwritten).
TEST_F(Push, AnOriginElsewhereIsRefusedAndTheBranchKeepsItsName) {
    fs::path remote = server.bare("octo/mine");
    fs::path dir = project("mine", "dev work\n");
    git(dir, {"init", "--quiet"});
    auto commit = [&](const std::string& message) {
        git(dir, {"add", "-A"});
        git(dir, {"-c", "user.name=u", "-c", "user.email=u@example", "commit", "--quiet", "-m", message});
    };
    write(dir / ".gitignore", ".env.local\nnode_modules/\n");
    commit("on master");
    git(dir, {"branch", "main"});
    git(dir, {"checkout", "--quiet", "-b", "dev"});
    write(dir / "dev.txt", "dev\n");
    commit("on dev");
    git(dir, {"remote", "add", "origin", "https://git.elsewhere.example/team/mine.git"});
    const std::string main_before = git(dir, {"rev-parse", "main"});
    const std::string config_before = read(dir / ".git" / "config");
    const std::string ignore_before = read(dir / ".gitignore");

    auto refused = push_repo(config, dir.string(), server.base() + "/octo/mine.git");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("https://git.elsewhere.example/team/mine.git"), std::string::npos)
        << refused.error().message;
    EXPECT_EQ(read(dir / ".git" / "config"), config_before);
    EXPECT_EQ(read(dir / ".gitignore"), ignore_before);
    EXPECT_EQ(git(dir, {"status", "--porcelain"}), "");
    EXPECT_EQ(git(remote, {"for-each-ref"}), "");

    git(dir, {"remote", "remove", "origin"});
    ASSERT_TRUE(push_repo(config, dir.string(), server.base() + "/octo/mine.git"));
    EXPECT_EQ(git(dir, {"rev-parse", "--abbrev-ref", "HEAD"}), "dev\n");
    EXPECT_EQ(git(dir, {"rev-parse", "main"}), main_before);
    EXPECT_EQ(git(remote, {"rev-parse", "main"}), git(dir, {"rev-parse", "dev"}));
    EXPECT_EQ(git(remote, {"show", "main:dev.txt"}), "dev\n");
}

// A server that takes the connection and never answers: the push ends with git's error once
// nothing has moved for the stall time, and a project's hook run by the push finds no token.
TEST_F(Push, ASilentServerEndsThePushAndHooksNeverSeeTheToken) {
    zeph::test::TcpListener silent;
    ASSERT_TRUE(silent.ok());
    GitHubConfig quiet = config;
    quiet.web = "http://127.0.0.1:" + std::to_string(silent.port());
    quiet.push_stall_seconds = 2;
    fs::path dir = project("stalled", "x\n");
    const auto start = std::chrono::steady_clock::now();
    auto stalled = push_repo(quiet, dir.string(), quiet.web + "/octo/stalled.git");
    ASSERT_FALSE(stalled);
    EXPECT_TRUE(stalled.error().message.starts_with("git push -u origin HEAD:main failed: ")) << stalled.error().message;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));

    // A pre-push hook that looks everywhere the token could be handed to it.
    fs::path hooked = project("hooked", "y\n");
    git(hooked, {"init", "--quiet"});
    const fs::path seen_by_hook = home.path() / "hook-saw.txt";
    write(hooked / ".git" / "hooks" / "pre-push",
          "#!/bin/sh\n{ env; cat <&3; printf 'protocol=http\\nhost=" + server.base().substr(7) +
              "\\n\\n' | git credential fill; } >> '" + seen_by_hook.string() + "' 2>&1\nexit 0\n");
    fs::permissions(hooked / ".git" / "hooks" / "pre-push", fs::perms::owner_all);
    server.bare("octo/hooked");
    auto pushed = push_repo(config, hooked.string(), server.base() + "/octo/hooked.git");
    ASSERT_TRUE(pushed) << pushed.error().message;
    ASSERT_TRUE(fs::exists(seen_by_hook));
    EXPECT_EQ(read(seen_by_hook).find(kToken), std::string::npos) << read(seen_by_hook);
}

// The helper of the next test: a push to a silent server, and the program ends meanwhile.
TEST(PushAtExit, Helper) {
    const char* web = std::getenv("ZEPH_SILENT_WEB");
    if (!web) GTEST_SKIP() << "run by PushAtExit.GitGoesDownWithTheProgram";
    GitHubConfig config{.web = web,
                        .api = web,
                        .client_id = "Iv1",
                        .noreply_domain = "n.example",
                        .home = fs::path(std::getenv("ZEPH_HELPER_HOME"))};
    std::thread([config] { (void)push_repo(config, std::getenv("ZEPH_HELPER_PROJECT"), config.web + "/octo/x.git"); }).detach();
    // Once git's HTTP helper runs, the program ends (`git remote add` names the address too, earlier).
    const std::string marker = std::string("remote-http origin ") + web + "/octo/x.git";
    ASSERT_TRUE(zeph::test::wait_until([&] { return !zeph::test::processes_with(marker).empty(); }, std::chrono::seconds(30)));
    std::exit(0);
}

TEST(PushAtExit, GitGoesDownWithTheProgram) {
    zeph::test::TempHome home;
    zeph::test::TcpListener silent;
    ASSERT_TRUE(silent.ok());
    const std::string web = "http://127.0.0.1:" + std::to_string(silent.port());
    GitHubConfig config{.web = web, .home = home.path() / "home"};
    ASSERT_TRUE(save_stored_token(config, {.access_token = kToken, .token_type = "bearer", .scope = "repo", .username = "octo"}));
    fs::path dir = home.path() / "project";
    write(dir / "index.html", "x\n");
    home.set("ZEPH_SILENT_WEB", web);
    home.set("ZEPH_HELPER_HOME", (home.path() / "home").string());
    home.set("ZEPH_HELPER_PROJECT", dir.string());
    auto helper = platform::run_capture({.program = "/proc/self/exe", .args = {"--gtest_filter=PushAtExit.Helper"}}, {},
                                        std::chrono::seconds(60));
    ASSERT_TRUE(helper) << helper.error().message;
    EXPECT_EQ(helper->exit_code, 0) << helper->out << helper->err;
    EXPECT_TRUE(
        zeph::test::wait_until([&] { return zeph::test::processes_with(web + "/octo/x.git").empty(); }, std::chrono::seconds(5)))
        << "left behind: " << zeph::test::processes_with(web + "/octo/x.git");
}

TEST_F(Push, RefusalsBeforeGitRuns) {
    auto missing = push_repo(config, (home.path() / "nope").string(), server.base() + "/octo/a");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Directory not found: " + (home.path() / "nope").string());

    fs::path dir = project("plain", "x\n");
    home.set("PATH", (home.path() / "empty").string());
    auto no_git = push_repo(config, dir.string(), server.base() + "/octo/a");
    ASSERT_FALSE(no_git);
    EXPECT_TRUE(no_git.error().message.starts_with("Failed to run git: ")) << no_git.error().message;
    EXPECT_EQ(check_repo(config, dir.string()), (Json{{"hasGit", false}, {"remote", nullptr}}));
    fs::create_directories(dir / ".git");
    EXPECT_EQ(check_repo(config, dir.string()), (Json{{"hasGit", true}, {"remote", nullptr}}));

    ASSERT_TRUE(remove_stored_token(config));
    auto signed_out = push_repo(config, dir.string(), server.base() + "/octo/a");
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error().message, "Not authenticated with GitHub");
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
         {{"hasGit", true},
          {"htmlUrl", "https://github.com/octo/app"},
          {"isGitHub", true},
          {"remote", "git@github.com:octo/app.git"},
          {"repoName", "app"}}},
        {with_origin("none", ""), {{"hasGit", true}, {"remote", nullptr}}},
        {(home.path() / "missing").string(), {{"hasGit", false}, {"remote", nullptr}}},
        {(home.path() / "bare-folder").string(), {{"hasGit", false}, {"remote", nullptr}}},
        {(parent / "sub" / "folder").string(),
         {{"hasGit", true},
          {"htmlUrl", "https://github.com/octo/parent"},
          {"isGitHub", true},
          {"remote", "https://github.com/octo/parent.git"},
          {"repoName", "parent"}}},
        {with_origin("lookalike", "https://github.com.evil.example/octo/app.git"),
         {{"hasGit", true},
          {"htmlUrl", "https://github.com.evil.example/octo/app.git"},
          {"isGitHub", false},
          {"remote", "https://github.com.evil.example/octo/app.git"},
          {"repoName", "app"}}},
        {with_origin("userinfo", "https://octo:gho_secret@github.com/octo/app.git"),
         {{"hasGit", true},
          {"htmlUrl", "https://github.com/octo/app"},
          {"isGitHub", true},
          {"remote", "https://github.com/octo/app.git"},
          {"repoName", "app"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        EXPECT_EQ(check_repo(config, c.dir), c.answer);
    }
}

}  // namespace
}  // namespace zeph::github
