#include "env_vault/state.h"

#include "support/compare.h"

namespace zeph::env_vault {

void EnvVaultState::set_token(std::string token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
}

void EnvVaultState::clear() {
    std::lock_guard lock(mutex_);
    token_.reset();
}

bool EnvVaultState::matches(std::string_view token) const {
    std::lock_guard lock(mutex_);
    return token_ && constant_time_equal(*token_, token);
}

}  // namespace zeph::env_vault
