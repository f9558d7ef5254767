// The entry commands on a real .env.local in a private home, behind a real unlock.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "env_vault/entries.h"
#include "env_vault/vault.h"
#include "testing/temp_home.h"

namespace zeph::env_vault {
namespace {

namespace fs = std::filesystem;

class Entries : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_);
        ASSERT_TRUE(set_password(vault_config_path(), "vault pass"));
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

    test::TempHome home_;
    fs::path dir_ = home_.path() / "home" / "ZephForge" / "app";
    std::string dir_text_ = dir_.string();
    fs::path env_ = dir_ / ".env.local";
    EnvVaultState state_;
    std::string token_;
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
    EXPECT_EQ(env_reveal_value(state_, token_, dir_text_, "api_key").error(), "Key 'api_key' not found");

    ASSERT_TRUE(env_toggle_entry(state_, token_, dir_text_, "API_KEY", false));
    EXPECT_EQ(file(), "# config\n# API_KEY=\"sk 123\"\n# OFF=\"x y\"\nexport RAW=1\nAPI_KEY=second\n");
    ASSERT_TRUE(env_set_entry(state_, token_, dir_text_, "API_KEY", "new"));
    EXPECT_EQ(file(), "# config\nAPI_KEY=new\n# OFF=\"x y\"\nexport RAW=1\nAPI_KEY=second\n");
    ASSERT_TRUE(env_delete_entry(state_, token_, dir_text_, "API_KEY"));
    EXPECT_EQ(file(), "# config\n# OFF=\"x y\"\nexport RAW=1\n");
}

TEST_F(Entries, TheFirstSetMakesAPrivateFileThroughTheSameWriter) {
    fs::remove_all(dir_);
    ASSERT_TRUE(env_set_entry(state_, token_, dir_text_, "GREETING", " hello world "));
    EXPECT_EQ(file(), "GREETING=\" hello world \"\n");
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
        EXPECT_EQ(env_set_entry(state_, token_, dir_text_, c.key, c.value).error(), c.message) << c.key;
        EXPECT_EQ(file(), before);
    }
    fs::remove(env_);
    EXPECT_EQ(env_set_entry(state_, token_, dir_text_, "BAD KEY", "x").error(), "Invalid key");
    EXPECT_FALSE(fs::exists(env_));
}

TEST_F(Entries, EmptyFilesAndAFolderInThePlaceOfTheFile) {
    EXPECT_FALSE(env_check_env_file(dir_text_));
    EXPECT_EQ(env_list_keys(state_, token_, dir_text_).error().rfind("Failed to read .env.local: ", 0), 0u);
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
    EXPECT_EQ(env_ensure_file(missing).error().rfind("Failed to create .env.local: ", 0), 0u);
    EXPECT_FALSE(fs::exists(missing));

    fs::remove(env_);
    fs::create_directory(env_);
    EXPECT_TRUE(env_check_env_file(dir_text_));
    auto read = env_list_keys(state_, token_, dir_text_);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "Failed to read .env.local: Is a directory (os error 21)");
    EXPECT_FALSE(env_set_entry(state_, token_, dir_text_, "A", "1"));
    EXPECT_TRUE(fs::is_directory(env_));
}

TEST_F(Entries, NotUtf8IsNotRead) {
    put("A=\xff\n");
    EXPECT_EQ(env_list_keys(state_, token_, dir_text_).error().rfind("Failed to read .env.local: ", 0), 0u);
    EXPECT_FALSE(env_set_entry(state_, token_, dir_text_, "B", "2"));
    EXPECT_EQ(file(), "A=\xff\n");
}

TEST_F(Entries, WithoutTheTokenNothingIsReadOrWritten) {
    put("A=1\r\n");
    const std::string before = file();
    EnvVaultState locked;
    for (const auto* state : {&state_, &locked}) {
        const std::string wrong = state == &locked ? token_ : std::string(64, '0');
        EXPECT_EQ(env_list_keys(*state, wrong, dir_text_).error(), kUnauthorized);
        EXPECT_EQ(env_reveal_value(*state, wrong, dir_text_, "A").error(), kUnauthorized);
        EXPECT_EQ(env_set_entry(*state, wrong, dir_text_, "A", "2").error(), kUnauthorized);
        EXPECT_EQ(env_set_entry(*state, wrong, dir_text_, "BAD KEY", "2").error(), kUnauthorized);
        EXPECT_EQ(env_delete_entry(*state, wrong, dir_text_, "A").error(), kUnauthorized);
        EXPECT_EQ(env_toggle_entry(*state, wrong, dir_text_, "A", false).error(), kUnauthorized);
        EXPECT_EQ(file(), before);
    }
    // Even where no file is: set makes none.
    const std::string elsewhere = (home_.path() / "other").string();
    EXPECT_EQ(env_set_entry(locked, token_, elsewhere, "A", "1").error(), kUnauthorized);
    EXPECT_FALSE(fs::exists(home_.path() / "other"));
}

}  // namespace
}  // namespace zeph::env_vault
