// The vault password and the unlocked session. One password for the user, kept only as a
// hash in env-vault.json; a correct password buys the one session token that every entry
// command must show. The vault gates the commands; the entries stay plain text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "env_vault/state.h"
#include "support/expected.h"

namespace zeph::env_vault {

// The whole of env-vault.json. `password_hash` is an "$argon2id$..." text, or, in files of
// earlier runs, the hex SipHash-1-3 text of `legacy_vault_hash`.
struct VaultConfig {
    std::string password_hash;
    std::string salt;
};

// <local data>/ZephForge/env-vault.json (<home>/.local/share when the data folder is unknown).
std::filesystem::path vault_config_path();

// The record of a JSON object or a [hash, salt] array; none for anything else.
std::optional<VaultConfig> parse_vault_config(std::string_view text);
// Pretty-printed with two spaces, no line break at the end.
std::string format_vault_config(const VaultConfig& config);
// None when the file is missing, unreadable or does not parse.
std::optional<VaultConfig> load_vault_config(const std::filesystem::path& path);

// The earlier runs' hash: SipHash-1-3 under a zero key over 10,000 copies of
// "<salt>:<password>" + 0xFF, as hex without leading zeros.
std::string legacy_vault_hash(std::string_view salt, std::string_view password);
// What an Argon2id hash costs: the program's is libsodium's interactive limits; tests that do
// not check the hash's strength take libsodium's least, a small fraction of the work.
enum class HashCost { Interactive, Least };
// An Argon2id text of `cost`.
Expected<std::string> hash_vault_password(std::string_view password, HashCost cost = HashCost::Interactive);
// Whether `password` is the one the record holds, in either form.
bool vault_password_matches(const VaultConfig& config, std::string_view password);
// Whether the record is of the earlier form, to be rewritten after an unlock.
bool is_legacy_hash(std::string_view password_hash);

constexpr std::string_view kUnauthorized = "Unauthorized: invalid or expired session token";

Expected<void> verify_session_token(const EnvVaultState& state, std::string_view token);

// The four password commands, over the vault file at `path`. `cost` is that of the hash they
// write (verify rewrites a record of an earlier run).
bool has_password(const std::filesystem::path& path);
Expected<void> set_password(const std::filesystem::path& path, std::string_view password, HashCost cost = HashCost::Interactive);
Expected<std::string> verify_password(EnvVaultState& state, const std::filesystem::path& path, std::string_view password,
                                      HashCost cost = HashCost::Interactive);
Expected<void> reset_password(EnvVaultState& state, const std::filesystem::path& path, std::string_view token);

}  // namespace zeph::env_vault
