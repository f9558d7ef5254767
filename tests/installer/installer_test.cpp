// The installer with stand-ins for npm and gh on a private PATH: the exact lines it streams,
// the end event after them, the answer, and what the stand-in was asked to do.
#include "installer/installer.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include "testing/run_sync.h"
#include "testing/temp_home.h"

namespace zeph::installer {
namespace {

namespace fs = std::filesystem;
using framework::Json;

// Every event in the order it was emitted, as "name: payload".
class OrderedSink : public framework::EventSink {
public:
    void emit(const std::string& event, Json payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back(event + ": " + (payload.is_string() ? payload.get<std::string>() : payload.dump()));
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

class Installer : public testing::Test {
protected:
    void SetUp() override {
        bin_ = home_.path() / "bin";
        fs::create_directories(bin_);
        // Only the stand-ins: the machine's own npm must never be reached.
        home_.set("PATH", bin_.string());
    }

    // A program on PATH that records its arguments, one a line, then runs `body`.
    void stand_in(const std::string& name, const std::string& body) {
        std::ofstream(bin_ / name) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (home_.path() / (name + ".args")).string()
                                   << "'\n"
                                   << body;
        fs::permissions(bin_ / name, fs::perms::owner_all);
    }
    std::string args_of(const std::string& name) {
        std::ifstream in(home_.path() / (name + ".args"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    Expected<bool> install(const std::string& tool) { return test::run_sync(io_, install_ai_tool(sink_, tool)); }

    test::TempHome home_;
    fs::path bin_;
    boost::asio::io_context io_;
    OrderedSink sink_;
};

TEST_F(Installer, StreamsEachLineWithoutItsLineEndThenTheEndEventThenAnswersTrue) {
    stand_in("npm", "printf 'added 1 package\\r\\n'\nprintf 'warn: on stderr\\r\\n' >&2\nprintf 'audited 2 packages\\r\\n'\n");
    auto done = install("claude");
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_TRUE(*done);
    auto events = sink_.events();
    // The two streams interleave as they are read: the standard-error line stands somewhere
    // among the others.
    auto err = std::find(events.begin(), events.end(), "ai-install-log-claude: warn: on stderr");
    ASSERT_NE(err, events.end()) << testing::PrintToString(events);
    events.erase(err);
    EXPECT_EQ(events, (std::vector<std::string>{
                          "ai-install-log-claude: [1/2] Node.js already installed, skipping.",
                          "ai-install-log-claude: [2/2] Installing Claude Code via npm...",
                          "ai-install-log-claude: added 1 package",
                          "ai-install-log-claude: audited 2 packages",
                          "ai-install-log-claude: Done.",
                          "ai-install-done-claude: true",
                      }));
    EXPECT_EQ(args_of("npm"), "install\n-g\n@anthropic-ai/claude-code\n");
}

TEST_F(Installer, ANonZeroExitIsTheFailureLineTheEndEventFalseAndTheAnswerFalse) {
    stand_in("npm", "printf 'E404 not found\\n'\nexit 3\n");
    auto done = install("codex");
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_FALSE(*done);
    EXPECT_EQ(sink_.events(), (std::vector<std::string>{
                                  "ai-install-log-codex: [1/2] Node.js already installed, skipping.",
                                  "ai-install-log-codex: [2/2] Installing OpenAI Codex via npm...",
                                  "ai-install-log-codex: E404 not found",
                                  "ai-install-log-codex: npm install -g @openai/codex failed (exit 3).",
                                  "ai-install-done-codex: false",
                              }));
}

TEST_F(Installer, WithoutThePackageManagerItSaysWhereToGetItAndFails) {
    auto npm = install("gemini");
    ASSERT_TRUE(npm) << npm.error().message;
    EXPECT_FALSE(*npm);
    auto gh = install("copilot");
    ASSERT_TRUE(gh) << gh.error().message;
    EXPECT_FALSE(*gh);
    EXPECT_EQ(sink_.events(), (std::vector<std::string>{
                                  "ai-install-log-gemini: Please install Node.js manually from "
                                  "https://nodejs.org/en/download and re-run.",
                                  "ai-install-done-gemini: false",
                                  "ai-install-log-copilot: Please install GitHub CLI manually from "
                                  "https://cli.github.com and re-run.",
                                  "ai-install-done-copilot: false",
                              }));
}

TEST_F(Installer, CopilotIsTheGitHubCliExtension) {
    stand_in("gh", "printf 'Installed extension github/gh-copilot\\n'\n");
    auto done = install("copilot");
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_TRUE(*done);
    EXPECT_EQ(sink_.events(), (std::vector<std::string>{
                                  "ai-install-log-copilot: [1/2] GitHub CLI already installed, skipping.",
                                  "ai-install-log-copilot: [2/2] Installing Copilot extension...",
                                  "ai-install-log-copilot: Installed extension github/gh-copilot",
                                  "ai-install-log-copilot: Done. Run 'gh auth login' in a terminal before using Copilot.",
                                  "ai-install-done-copilot: true",
                              }));
    EXPECT_EQ(args_of("gh"), "extension\ninstall\ngithub/gh-copilot\n");
}

TEST_F(Installer, ASecondInstallOfAToolUnderWayIsRefusedWhileOtherToolsAndLaterRunsGoAhead) {
    // npm keeps running until it is let go, and counts its runs. PATH holds only the stand-ins,
    // so sleep is named whole: a missing one would end the loop with its exit 127.
    const fs::path release = home_.path() / "release";
    stand_in("npm", "printf 'x\\n' >> '" + (home_.path() / "npm.runs").string() + "'\nuntil [ -e '" + release.string() +
                        "' ]; do /bin/sleep 0.05; done\nexit 0\n");
    std::optional<Expected<bool>> first, second, other;
    auto run_into = [this](std::optional<Expected<bool>>& out, std::string tool,
                           std::function<void()> then) -> boost::asio::awaitable<void> {
        out.emplace(co_await install_ai_tool(sink_, std::move(tool)));
        if (then) then();
    };
    boost::asio::co_spawn(io_, run_into(first, "claude", {}), boost::asio::detached);
    boost::asio::co_spawn(io_, run_into(second, "claude", [&] { std::ofstream{release}; }), boost::asio::detached);
    boost::asio::co_spawn(io_, run_into(other, "codex", {}), boost::asio::detached);
    io_.run();
    ASSERT_TRUE(first && second && other);
    ASSERT_FALSE(*second);
    EXPECT_EQ(second->error().message, "An install of claude is already running.");
    ASSERT_TRUE(*first) << first->error().message;
    EXPECT_TRUE(**first);
    ASSERT_TRUE(*other) << other->error().message;
    EXPECT_TRUE(**other);
    // The refused one said nothing: one end event for each tool, one run of npm each.
    auto events = sink_.events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "ai-install-done-claude: true"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "ai-install-done-codex: true"), 1);
    std::ifstream runs(home_.path() / "npm.runs");
    std::string all((std::istreambuf_iterator<char>(runs)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "x\nx\n");
    // Once it ended, the tool can be installed again.
    auto again = install("claude");
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_TRUE(*again);
}

TEST_F(Installer, AnIdOutsideTheTableStartsNothingAndSaysNothing) {
    stand_in("npm", "");
    for (const char* id : {"Claude", "", "claude; rm"}) {
        auto done = install(id);
        ASSERT_FALSE(done) << id;
        EXPECT_EQ(done.error().message, std::string("unknown tool id: ") + id);
        EXPECT_FALSE(install_script_for(id)) << id;
    }
    EXPECT_TRUE(sink_.events().empty());
    EXPECT_FALSE(fs::exists(home_.path() / "npm.args"));
}

}  // namespace
}  // namespace zeph::installer
