// The environment vault's session token: none until a password check succeeds.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zeph::env_vault {

class EnvVaultState {
public:
    void set_token(std::string token);
    void clear();
    // True when a token is held and `token` is that token (compared in constant time).
    bool matches(std::string_view token) const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> token_;
};

}  // namespace zeph::env_vault
