// The entry commands on a real .env.local in a private home, behind a real unlock.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "env_vault/entries.h"
#include "env_vault/vault.h"
#include "platform/platform.h"
#include "testing/temp_home.h"

namespace zeph::env_vault {
namespace {

namespace fs = std::filesystem;

class Entries : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_);
        // The least hash: the entries, not the password's strength, are what these check.
        ASSERT_TRUE(set_password(vault_config_path(), "vault pass", HashCost::Least));
        auto unlocked = verify_password(state_, vault_config_path(), "vault pass");
        ASSERT_TRUE(unlocked);
        token_ = *unlocked;
    }

    std::string file() const {
        std::ifstream in(env_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void put(const std::string& text) const { std::ofstream(env_, std::ios::binary) << text; }
    fs::perms mode() const { return fs::status(env_).permissions() & fs::perms::mask; }

    // The variables the front end's toolchain (Vite's loadEnv) reads from the folder's env files.
    // One node process answers every read of a test: a line with the folder in, a line of JSON
    // out (starting node and loading the toolchain is most of the time of a read).
    nlohmann::json load_env() {
        if (!loader_) {
            const std::string script =
                "const { loadEnv } = await import(process.argv[1]);"
                "const { createInterface } = await import('node:readline');"
                "for await (const dir of createInterface({ input: process.stdin }))"
                "  process.stdout.write(JSON.stringify(loadEnv('development', dir, 'ZT_')) + '\\n');";
            auto started = platform::ChildProcess::spawn(
                {.program = ZEPH_NODE, .args = {"--input-type=module", "-e", script, ZEPH_VITE}},
                {.in = platform::Stdio::Pipe, .out = platform::Stdio::Pipe, .err = platform::Stdio::Inherit});
            EXPECT_TRUE(started) << (started ? "" : started.error().message);
            if (!started) return nlohmann::json();
            loader_ = std::move(*started);
        }
        const std::string request = dir_text_ + "\n";
        EXPECT_EQ(::write(loader_->stdin_fd(), request.data(), request.size()), ssize_t(request.size()));
        std::string line;
        for (char c = 0; c != '\n';) {
            pollfd ready{.fd = loader_->stdout_fd(), .events = POLLIN, .revents = 0};
            if (::poll(&ready, 1, 60'000) != 1 || ::read(loader_->stdout_fd(), &c, 1) != 1) {
                ADD_FAILURE() << "the env loader did not answer";
                return nlohmann::json();
            }
            line += c;
        }
        return nlohmann::json::parse(line, nullptr, false);
    }
    static std::vector<std::string> lines_of(const std::string& text) {
        std::vector<std::string> out;
        std::stringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (line.ends_with('\r')) line.pop_back();
            out.push_back(line);
        }
        return out;
    }

    test::TempHome home_;
    fs::path dir_ = home_.path() / "home" / "ZephForge" / "app";
    std::string dir_text_ = dir_.string();
    fs::path env_ = dir_ / ".env.local";
    EnvVaultState state_;
    std::string token_;
    std::optional<platform::ChildProcess> loader_;
};

TEST_F(Entries, ListRevealAndChangeTheFile) {
    put("# config\r\n  API_KEY = \"sk 123\"  \r\n#OFF='x y'\nexport RAW=1\nAPI_KEY=second");
    auto keys = env_list_keys(state_, token_, dir_text_);
    ASSERT_TRUE(keys);
    ASSERT_EQ(keys->size(), 3u);
    EXPECT_EQ((*keys)[0].key, "API_KEY");
    EXPECT_TRUE((*keys)[0].active);
    EXPECT_FALSE((*keys)[1].active);
    EXPECT_EQ(*env_reveal_value(state_, token_, dir_text_, "API_KEY"), "sk 123");
    EXPECT_EQ(*env_reveal_value(state_, token_, dir_text_, "OFF"), "x y");
    EXPECT_EQ(env_reveal_value(state_, token_, dir_text_, "api_key").error().message, "Key 'api_key' not found");

    ASSERT_TRUE(env_toggle_entry(state_, token_, dir_text_, "API_KEY", false));
    EXPECT_EQ(file(), "# config\n#   API_KEY = \"sk 123\"  \n#OFF='x y'\nexport RAW=1\nAPI_KEY=second\n");
    ASSERT_TRUE(env_set_entry(state_, token_, dir_text_, "API_KEY", "new"));
    EXPECT_EQ(file(), "# config\nAPI_KEY=new\n#OFF='x y'\nexport RAW=1\nAPI_KEY=second\n");
    ASSERT_TRUE(env_delete_entry(state_, token_, dir_text_, "API_KEY"));
    EXPECT_EQ(file(), "# config\n#OFF='x y'\nexport RAW=1\n");
}

// Every form a project's file may hold, read by the front end's own env loader before and after
// changes the vault makes: the entries nobody changed read the same, their lines stay as they
// were, the vault reveals what the loader reads, and what the vault saves reads back as saved.
TEST_F(Entries, ChangesLeaveEveryOtherEntryAsTheToolchainReadsIt) {
    const std::string fixture =
        "# the app's settings\r\n"
        "ZT_PEM=\"-----BEGIN PRIVATE KEY-----\r\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\r\n-----END PRIVATE KEY-----\"\r\n"
        "ZT_INLINE=\"value\" # comment\r\n"
        "ZT_JSON={\"a\":1}\r\n"
        "ZT_HASHC=value # comment\r\n"
        "ZT_SQ='single # kept'\r\n"
        "  ZT_SPACED  =  two words  \n"
        "ZT_BT=`back tick`\n"
        "ZT_NL=\"line one\\nline two\"\n"
        "ZT_DQ=\"it's # not a comment\"\n"
        "ZT_EMPTY=\n"
        "# ZT_OFF=switched off\n"
        "\n"
        "ZT_LAST=end";
    put(fixture);
    const auto before = load_env();
    ASSERT_TRUE(before.is_object()) << before;
    EXPECT_EQ(before["ZT_PEM"], "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n-----END PRIVATE KEY-----");
    EXPECT_EQ(before["ZT_SQ"], "single # kept");
    // The vault lists and reveals what the loader reads.
    auto keys = env_list_keys(state_, token_, dir_text_);
    ASSERT_TRUE(keys);
    ASSERT_EQ(keys->size(), before.size() + 1);
    for (const auto& k : *keys) {
        SCOPED_TRACE(k.key);
        EXPECT_EQ(k.active, k.key != "ZT_OFF");
        if (k.active) {
            EXPECT_EQ(*env_reveal_value(state_, token_, dir_text_, k.key), before[k.key].get<std::string>());
        }
    }

    ASSERT_TRUE(env_set_entry(state_, token_, dir_text_, "ZT_NEW", "x"));
    auto expected = before;
    expected["ZT_NEW"] = "x";
    EXPECT_EQ(load_env(), expected);
    auto want_lines = lines_of(fixture);
    want_lines.push_back("ZT_NEW=x");
    EXPECT_EQ(lines_of(file()), want_lines);
    EXPECT_TRUE(file().ends_with("ZT_LAST=end\nZT_NEW=x\n"));

    // Switched off and on again, deleted: only that entry's line changes.
    ASSERT_TRUE(env_toggle_entry(state_, token_, dir_text_, "ZT_INLINE", false));
    ASSERT_TRUE(env_toggle_entry(state_, token_, dir_text_, "ZT_OFF", true));
    ASSERT_TRUE(env_delete_entry(state_, token_, dir_text_, "ZT_NEW"));
    expected.erase("ZT_INLINE");
    expected.erase("ZT_NEW");
    expected["ZT_OFF"] = "switched off";
    EXPECT_EQ(load_env(), expected);
    ASSERT_TRUE(env_toggle_entry(state_, token_, dir_text_, "ZT_INLINE", true));
    want_lines = lines_of(fixture);
    ASSERT_EQ(want_lines[13], "# ZT_OFF=switched off");
    want_lines[13] = "ZT_OFF=switched off";
    EXPECT_EQ(lines_of(file()), want_lines);

    // Values the vault saves read back as they were saved.
    for (const char* value : {"q\"uote", "a # b", " spaced ", "\"quoted\"", "{\"a\":1}", "it's", "back`tick"}) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(env_set_entry(state_, token_, dir_text_, "ZT_SAVED", value));
        EXPECT_EQ(load_env()["ZT_SAVED"], value);
        EXPECT_EQ(*env_reveal_value(state_, token_, dir_text_, "ZT_SAVED"), value);
    }
    // One that no quoting keeps whole is refused, and the file stays.
    const std::string kept = file();
    auto refused = env_set_entry(state_, token_, dir_text_, "ZT_SAVED", "it's #1");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("single quote"), std::string::npos) << refused.error().message;
    EXPECT_EQ(file(), kept);
}

// A shell appends lines while the vault sets keys: every line of both is in the file after.
TEST_F(Entries, LinesAnotherProgramAppendsMeanwhileAreKept) {
    put("START=1\n");
    auto shell = platform::ChildProcess::spawn(
        {.program = "/bin/sh",
         .args = {"-c", "i=0; while [ $i -lt 300 ]; do i=$((i+1)); echo \"SHELL_$i=v\" >> .env.local; done"},
         .cwd = dir_});
    ASSERT_TRUE(shell);
    int set = 0;
    for (; set < 200 || !shell->try_wait(); ++set)
        ASSERT_TRUE(env_set_entry(state_, token_, dir_text_, "PANEL_" + std::to_string(set), "v"));
    ASSERT_TRUE(shell->wait()->success());
    auto keys = env_list_keys(state_, token_, dir_text_);
    ASSERT_TRUE(keys);
    std::set<std::string> seen;
    for (const auto& k : *keys) seen.insert(k.key);
    int lost = 0;
    for (int i = 1; i <= 300; ++i) lost += !seen.count("SHELL_" + std::to_string(i));
    for (int i = 0; i < set; ++i) lost += !seen.count("PANEL_" + std::to_string(i));
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(keys->size(), std::size_t(1 + 300 + set));
}

TEST_F(Entries, TheFirstSetMakesAPrivateFileThroughTheSameWriter) {
    fs::remove_all(dir_);
    ASSERT_TRUE(env_set_entry(state_, token_, dir_text_, "GREETING", " hello world "));
    EXPECT_EQ(file(), "GREETING=' hello world '\n");
    EXPECT_EQ(mode(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(*env_reveal_value(state_, token_, dir_text_, "GREETING"), " hello world ");
}

TEST_F(Entries, ARewriteKeepsTheModeAndLeavesAnEnvTmpAlone) {
    put("A=1\n");
    fs::permissions(env_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    std::ofstream(dir_ / ".env.tmp") << "mine\n";
    ASSERT_TRUE(env_set_entry(state_, token_, dir_text_, "B", "2"));
    EXPECT_EQ(file(), "A=1\nB=2\n");
    EXPECT_EQ(mode(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    std::ifstream tmp(dir_ / ".env.tmp");
    std::string kept;
    std::getline(tmp, kept);
    EXPECT_EQ(kept, "mine");
    // Nothing else is left beside it.
    int files = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir_)) ++files;
    EXPECT_EQ(files, 2);
}

TEST_F(Entries, AKeyOrValueThatWouldWriteSomethingElseIsRefused) {
    put("A=1\r\n# keep me");
    const std::string before = file();
    struct Case {
        const char* key;
        const char* value;
        const char* message;
    };
    for (const Case& c : {Case{"MY KEY", "x", "Invalid key"}, Case{"my-key", "x", "Invalid key"}, Case{"", "x", "Invalid key"},
                          Case{"A", "x\nNODE_OPTIONS=--require ./evil.js", "Value must not contain line breaks"},
                          Case{"A", "x\ry", "Value must not contain line breaks"}}) {
        EXPECT_EQ(env_set_entry(state_, token_, dir_text_, c.key, c.value).error().message, c.message) << c.key;
        EXPECT_EQ(file(), before);
    }
    fs::remove(env_);
    EXPECT_EQ(env_set_entry(state_, token_, dir_text_, "BAD KEY", "x").error().message, "Invalid key");
    EXPECT_FALSE(fs::exists(env_));
}

TEST_F(Entries, EmptyFilesAndAFolderInThePlaceOfTheFile) {
    EXPECT_FALSE(env_check_env_file(dir_text_));
    EXPECT_EQ(env_list_keys(state_, token_, dir_text_).error().message.rfind("Failed to read .env.local: ", 0), 0u);
    ASSERT_TRUE(env_ensure_file(dir_text_));
    EXPECT_TRUE(env_check_env_file(dir_text_));
    EXPECT_EQ(file(), "");
    EXPECT_EQ(mode(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(env_list_keys(state_, token_, dir_text_)->empty());
    ASSERT_TRUE(env_delete_entry(state_, token_, dir_text_, "A"));
    EXPECT_EQ(file(), "\n");
    // ensure leaves a file that is there alone.
    put("A=1\n");
    ASSERT_TRUE(env_ensure_file(dir_text_));
    EXPECT_EQ(file(), "A=1\n");

    const std::string missing = (home_.path() / "nowhere").string();
    EXPECT_EQ(env_ensure_file(missing).error().message.rfind("Failed to create .env.local: ", 0), 0u);
    EXPECT_FALSE(fs::exists(missing));

    fs::remove(env_);
    fs::create_directory(env_);
    EXPECT_TRUE(env_check_env_file(dir_text_));
    auto read = env_list_keys(state_, token_, dir_text_);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "Failed to read .env.local: " + env_.string() + ": not a regular file");
    EXPECT_FALSE(env_set_entry(state_, token_, dir_text_, "A", "1"));
    EXPECT_TRUE(fs::is_directory(env_));
}

// What the user put at the file's path is read without waiting and never replaced by a copy: a
// pipe or a device is refused at once, a file too large for an env file too, and a link to a
// shared env file stays a link while the shared file takes the change.
TEST_F(Entries, AFileInThePlaceOfTheEnvFileIsReadSafelyAndWrittenThroughItsLink) {
    const fs::path fifo = home_.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& target : {fifo, fs::path("/dev/zero")}) {
        SCOPED_TRACE(target.string());
        fs::remove(env_);
        fs::create_symlink(target, env_);
        const auto start = std::chrono::steady_clock::now();
        auto listed = env_list_keys(state_, token_, dir_text_);
        ASSERT_FALSE(listed);
        EXPECT_NE(listed.error().message.find("not a regular file"), std::string::npos) << listed.error().message;
        EXPECT_FALSE(env_set_entry(state_, token_, dir_text_, "A", "1"));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_TRUE(fs::is_symlink(env_));
    }

    fs::remove(env_);
    put("BIG=" + std::string(1 << 20, 'x') + "\n");
    auto big = env_list_keys(state_, token_, dir_text_);
    ASSERT_FALSE(big);
    EXPECT_NE(big.error().message.find("larger than"), std::string::npos) << big.error().message;

    fs::remove(env_);
    const fs::path shared = home_.path() / "shared" / "team.env";
    fs::create_directories(shared.parent_path());
    std::ofstream(shared, std::ios::binary) << "TEAM=1\n";
    fs::permissions(shared, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("../../../shared/team.env", env_);
    auto set = env_set_entry(state_, token_, dir_text_, "MINE", "2");
    ASSERT_TRUE(set) << set.error().message;
    ASSERT_TRUE(env_toggle_entry(state_, token_, dir_text_, "TEAM", false));
    EXPECT_TRUE(fs::is_symlink(env_));
    EXPECT_EQ(fs::read_symlink(env_), "../../../shared/team.env");
    std::stringstream text;
    text << std::ifstream(shared, std::ios::binary).rdbuf();
    EXPECT_EQ(text.str(), "# TEAM=1\nMINE=2\n");
    EXPECT_EQ(fs::status(shared).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(Entries, NotUtf8IsNotRead) {
    put("A=\xff\n");
    EXPECT_EQ(env_list_keys(state_, token_, dir_text_).error().message.rfind("Failed to read .env.local: ", 0), 0u);
    EXPECT_FALSE(env_set_entry(state_, token_, dir_text_, "B", "2"));
    EXPECT_EQ(file(), "A=\xff\n");
}

TEST_F(Entries, WithoutTheTokenNothingIsReadOrWritten) {
    put("A=1\r\n");
    const std::string before = file();
    EnvVaultState locked;
    for (const auto* state : {&state_, &locked}) {
        const std::string wrong = state == &locked ? token_ : std::string(64, '0');
        EXPECT_EQ(env_list_keys(*state, wrong, dir_text_).error().message, kUnauthorized);
        EXPECT_EQ(env_reveal_value(*state, wrong, dir_text_, "A").error().message, kUnauthorized);
        EXPECT_EQ(env_set_entry(*state, wrong, dir_text_, "A", "2").error().message, kUnauthorized);
        EXPECT_EQ(env_set_entry(*state, wrong, dir_text_, "BAD KEY", "2").error().message, kUnauthorized);
        EXPECT_EQ(env_delete_entry(*state, wrong, dir_text_, "A").error().message, kUnauthorized);
        EXPECT_EQ(env_toggle_entry(*state, wrong, dir_text_, "A", false).error().message, kUnauthorized);
        EXPECT_EQ(file(), before);
    }
    // Even where no file is: set makes none.
    const std::string elsewhere = (home_.path() / "other").string();
    EXPECT_EQ(env_set_entry(locked, token_, elsewhere, "A", "1").error().message, kUnauthorized);
    EXPECT_FALSE(fs::exists(home_.path() / "other"));
}

}  // namespace
}  // namespace zeph::env_vault
