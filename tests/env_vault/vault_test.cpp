// The vault password and session in a private home: the real file, the real hash.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "env_vault/siphash.h"
#include "env_vault/vault.h"
#include "testing/temp_home.h"

namespace zeph::env_vault {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(SipHash, MatchesThePublishedVectorWithTwoAndFourRounds) {
    std::array<std::uint8_t, 16> key{};
    for (int i = 0; i < 16; ++i) key[i] = std::uint8_t(i);
    std::string message;
    for (int i = 0; i < 15; ++i) message.push_back(char(i));
    SipHash whole(2, 4, key);
    whole.update(message);
    EXPECT_EQ(whole.finish(), 0xa129ca6149be45e5ULL);
    // Fed in pieces that straddle the 8-byte blocks: the same value.
    SipHash pieces(2, 4, key);
    pieces.update(message.substr(0, 3));
    pieces.update(message.substr(3, 9));
    pieces.update(message.substr(12));
    EXPECT_EQ(pieces.finish(), 0xa129ca6149be45e5ULL);
}

struct Golden {
    const char* salt;
    const char* password;
    const char* hash;
};
const Golden kGolden[] = {
    {"00112233445566778899aabbccddeeff", "hunter22", "b0ae6652db0262bd"},
    {"", "abcd", "160f8011f6ef7632"},
    {"not-hex!", "p\xc3\xa4ssw\xc3\xb6rd", "b03ee4bea092d2f8"},
};

TEST(VaultHash, TheEarlierRunsHashOfTheGoldenRecords) {
    for (const auto& g : kGolden) EXPECT_EQ(legacy_vault_hash(g.salt, g.password), g.hash) << g.password;
}

// The least hash where its strength is not what a test checks: the program's costs 64 MiB.
constexpr HashCost kLight = HashCost::Least;

class Vault : public testing::Test {
protected:
    test::TempHome home_;
    fs::path path_ = vault_config_path();
    EnvVaultState state_;
};

TEST_F(Vault, LivesInTheDataFolderPrivately) {
    EXPECT_EQ(path_, home_.path() / "data" / "ZephForge" / "env-vault.json");
    ASSERT_TRUE(set_password(path_, "good pass", kLight));
    EXPECT_EQ(fs::status(path_).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(path_.parent_path()).permissions() & fs::perms::mask, fs::perms::owner_all);
}

TEST_F(Vault, PasswordsAreCountedInBytes) {
    EXPECT_EQ(set_password(path_, "abc", kLight).error().message, "Password must be at least 4 characters");
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_TRUE(set_password(path_, "\xc3\xa9\xc3\xa9", kLight));  // "éé", two characters of two bytes
    EXPECT_TRUE(verify_password(state_, path_, "\xc3\xa9\xc3\xa9"));
    fs::remove(path_);
    EXPECT_TRUE(set_password(path_, "abcd", kLight));
}

TEST_F(Vault, ANewRecordIsArgon2idWithAHexSaltAndTheFileFormat) {
    ASSERT_TRUE(set_password(path_, "correct horse"));
    const std::string text = read(path_);
    auto config = parse_vault_config(text);
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->password_hash.starts_with("$argon2id$v=19$m=65536,t=2,p=1$")) << config->password_hash;
    EXPECT_EQ(config->salt.size(), 32u);
    EXPECT_EQ(config->salt.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(text, "{\n  \"password_hash\": \"" + config->password_hash + "\",\n  \"salt\": \"" + config->salt + "\"\n}");
    EXPECT_EQ(text.find("correct horse"), std::string::npos);
}

TEST_F(Vault, ASecondSetIsRefusedAndTheFileStaysAsItWas) {
    ASSERT_TRUE(set_password(path_, "first pass", kLight));
    const std::string before = read(path_);
    EXPECT_EQ(set_password(path_, "second pass", kLight).error().message, "Password already set. Use verify to authenticate.");
    EXPECT_EQ(read(path_), before);
    EXPECT_TRUE(has_password(path_));
}

TEST_F(Vault, UnlockingHandsOutOneTokenAtATime) {
    EXPECT_EQ(verify_password(state_, path_, "anything").error().message, "No password set");
    ASSERT_TRUE(set_password(path_, "open sesame", kLight));
    auto first = verify_password(state_, path_, "open sesame");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 64u);
    EXPECT_TRUE(verify_session_token(state_, *first));

    // A wrong password changes nothing.
    EXPECT_EQ(verify_password(state_, path_, "open sesame!").error().message, "Incorrect password");
    EXPECT_TRUE(verify_session_token(state_, *first));

    auto second = verify_password(state_, path_, "open sesame");
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(verify_session_token(state_, *first).error().message, kUnauthorized);
    EXPECT_TRUE(verify_session_token(state_, *second));

    // A fresh start knows no token, and the password still unlocks.
    EnvVaultState restarted;
    EXPECT_EQ(verify_session_token(restarted, *second).error().message, kUnauthorized);
    EXPECT_EQ(verify_session_token(restarted, "").error().message, kUnauthorized);
    EXPECT_TRUE(verify_password(restarted, path_, "open sesame"));
}

TEST_F(Vault, RecordsOfEarlierRunsUnlockAndComeBackAsArgon2id) {
    for (const bool as_array : {false, true}) {
        for (const auto& g : kGolden) {
            SCOPED_TRACE(std::string(g.password) + (as_array ? " array" : " object"));
            const std::string text = as_array ? "[\"" + std::string(g.hash) + "\", \"" + g.salt + "\"]"
                                              : format_vault_config({g.hash, g.salt});
            write(path_, text);
            EXPECT_TRUE(has_password(path_));
            EXPECT_EQ(verify_password(state_, path_, std::string(g.password) + "x").error().message, "Incorrect password");
            EXPECT_EQ(read(path_), text);
            // The rewrite's hash is the least here.
            ASSERT_TRUE(verify_password(state_, path_, g.password, kLight));
            auto upgraded = load_vault_config(path_);
            ASSERT_TRUE(upgraded);
            EXPECT_TRUE(upgraded->password_hash.starts_with("$argon2id$"));
            EXPECT_EQ(upgraded->salt.size(), 32u);
            EXPECT_TRUE(verify_password(state_, path_, g.password));
        }
    }
}

TEST_F(Vault, AStoredHashWithAnUpperCaseDigitOrALeadingZeroNeverUnlocks) {
    std::string upper = "B0AE6652DB0262BD";
    write(path_, format_vault_config({upper, kGolden[0].salt}));
    EXPECT_EQ(verify_password(state_, path_, kGolden[0].password).error().message, "Incorrect password");
    write(path_, format_vault_config({std::string("0") + kGolden[1].hash, kGolden[1].salt}));
    EXPECT_EQ(verify_password(state_, path_, kGolden[1].password).error().message, "Incorrect password");
}

TEST_F(Vault, FilesThatDoNotLoadAreNoVault) {
    for (const std::string text : {"not json", "{\"password_hash\": \"abc\"}", "{\"password_hash\": 1, \"salt\": \"a\"}",
                                   "[\"abc\"]", "{\"password_hash\": \"a\", \"salt\": \"b\"} x", "\xff\xfe"}) {
        write(path_, text);
        EXPECT_FALSE(has_password(path_)) << text;
        EXPECT_EQ(verify_password(state_, path_, "abcd").error().message, "No password set");
    }
    // set replaces it.
    EXPECT_TRUE(set_password(path_, "fresh pass", kLight));
    EXPECT_TRUE(verify_password(state_, path_, "fresh pass"));
}

TEST_F(Vault, ResetNeedsTheTokenAndRemovesTheRecord) {
    ASSERT_TRUE(set_password(path_, "to be reset", kLight));
    EXPECT_EQ(reset_password(state_, path_, "").error().message, kUnauthorized);
    auto token = verify_password(state_, path_, "to be reset");
    ASSERT_TRUE(token);
    EXPECT_EQ(reset_password(state_, path_, std::string(64, 'a')).error().message, kUnauthorized);
    EXPECT_TRUE(fs::exists(path_));
    ASSERT_TRUE(reset_password(state_, path_, *token));
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_FALSE(has_password(path_));
    EXPECT_EQ(verify_session_token(state_, *token).error().message, kUnauthorized);

    // Without a file: the token still goes.
    ASSERT_TRUE(set_password(path_, "second life", kLight));
    token = verify_password(state_, path_, "second life");
    ASSERT_TRUE(token);
    fs::remove(path_);
    EXPECT_TRUE(reset_password(state_, path_, *token));
    EXPECT_EQ(verify_session_token(state_, *token).error().message, kUnauthorized);
}

}  // namespace
}  // namespace zeph::env_vault
