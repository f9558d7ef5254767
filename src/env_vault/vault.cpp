#include "env_vault/vault.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "env_vault/siphash.h"
#include "platform/platform.h"
#include "support/compare.h"
#include "support/log.h"
#include "support/utf8.h"

namespace zeph::env_vault {

namespace fs = std::filesystem;

namespace {

constexpr int kLegacyCopies = 10'000;

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

Expected<void> write_config(const fs::path& path, const VaultConfig& config) {
    auto written = platform::write_file_atomic(path, format_vault_config(config),
                                               {.mode = 0600, .private_parents = true, .create_parents = true});
    if (!written) return fail(std::move(written).error());
    return {};
}

Expected<VaultConfig> new_config(std::string_view password, HashCost cost) {
    auto salt = ZEPH_TRY(platform::random_hex(16));
    auto hash = ZEPH_TRY(hash_vault_password(password, cost));
    return VaultConfig{std::move(hash), std::move(salt)};
}

}  // namespace

fs::path vault_config_path() {
    auto data = platform::local_data_dir();
    if (!data) data = platform::home_dir().value_or("/") / ".local/share";
    return *data / "ZephForge" / "env-vault.json";
}

std::optional<VaultConfig> parse_vault_config(std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    const nlohmann::json *hash = nullptr, *salt = nullptr;
    if (json.is_object() && json.contains("password_hash") && json.contains("salt")) {
        hash = &json["password_hash"];
        salt = &json["salt"];
    } else if (json.is_array() && json.size() == 2) {
        hash = &json[0];
        salt = &json[1];
    }
    if (!hash || !hash->is_string() || !salt->is_string()) return std::nullopt;
    return VaultConfig{hash->get<std::string>(), salt->get<std::string>()};
}

std::string format_vault_config(const VaultConfig& config) {
    nlohmann::ordered_json json = {{"password_hash", config.password_hash}, {"salt", config.salt}};
    return json.dump(2);
}

std::optional<VaultConfig> load_vault_config(const fs::path& path) {
    auto text = platform::read_regular_file(path, {.max_bytes = 64 << 10});
    if (!text) return std::nullopt;
    return parse_vault_config(*text);
}

std::string legacy_vault_hash(std::string_view salt, std::string_view password) {
    std::string piece;
    piece.reserve(salt.size() + password.size() + 2);
    piece.append(salt).append(":").append(password).push_back('\xff');
    SipHash hash(1, 3);
    for (int i = 0; i < kLegacyCopies; ++i) hash.update(piece);
    char text[17];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(hash.finish()));
    return text;
}

bool is_legacy_hash(std::string_view password_hash) {
    return !password_hash.empty() && password_hash.size() <= 16 &&
           std::all_of(password_hash.begin(), password_hash.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Expected<std::string> hash_vault_password(std::string_view password, HashCost cost) {
    if (!sodium_ready()) return fail(ErrorKind::Other, "The password library could not start");
    const bool least = cost == HashCost::Least;
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(),
                          least ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          least ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return fail(ErrorKind::Other, "Out of memory while hashing the password");
    return std::string(out);
}

bool vault_password_matches(const VaultConfig& config, std::string_view password) {
    if (is_legacy_hash(config.password_hash))
        return constant_time_equal(legacy_vault_hash(config.salt, password), config.password_hash);
    if (!config.password_hash.starts_with("$argon2id$") || !sodium_ready()) return false;
    return crypto_pwhash_str_verify(config.password_hash.c_str(), password.data(), password.size()) == 0;
}

Expected<void> verify_session_token(const EnvVaultState& state, std::string_view token) {
    if (!state.matches(token)) return fail(ErrorKind::PermissionDenied, std::string(kUnauthorized));
    return {};
}

bool has_password(const fs::path& path) { return load_vault_config(path).has_value(); }

Expected<void> set_password(const fs::path& path, std::string_view password, HashCost cost) {
    if (password.size() < 4) return fail(ErrorKind::InvalidInput, "Password must be at least 4 characters");
    if (load_vault_config(path)) return fail(ErrorKind::AlreadyExists, "Password already set. Use verify to authenticate.");
    const auto config = ZEPH_TRY(new_config(password, cost));
    return write_config(path, config);
}

Expected<std::string> verify_password(EnvVaultState& state, const fs::path& path, std::string_view password, HashCost cost) {
    auto config = load_vault_config(path);
    if (!config) return fail(ErrorKind::NotFound, "No password set");
    if (!vault_password_matches(*config, password)) return fail(ErrorKind::PermissionDenied, "Incorrect password");
    // A record of an earlier run gets the strong hash now that the password is known; the
    // unlock does not depend on it.
    if (is_legacy_hash(config->password_hash)) {
        auto upgraded = new_config(password, cost);
        auto written = upgraded ? write_config(path, *upgraded) : Expected<void>(fail(upgraded.error()));
        if (!written) log_errf("[env_vault] Could not rewrite the vault record: {}", written.error().message);
    }
    auto token = ZEPH_TRY(platform::random_hex(32));
    state.set_token(token);
    return token;
}

Expected<void> reset_password(EnvVaultState& state, const fs::path& path, std::string_view token) {
    if (auto ok = verify_session_token(state, token); !ok) return ok;
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) return fail(Error::from_os(ec.value()));
    state.clear();
    return {};
}

}  // namespace zeph::env_vault
