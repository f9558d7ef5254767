// The user this program runs as, from the account database.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/expected.h"

namespace zeph::platform {

namespace fs = std::filesystem;

// The account-database name of the effective user (not $USER, which can differ under su).
std::optional<std::string> user_name();

// The login shell the account database names for the effective user.
std::optional<fs::path> account_shell();

// The effective user id as a number (for per-user paths).
std::uint32_t user_id();

}  // namespace zeph::platform
