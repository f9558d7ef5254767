// Secrets at rest for the current user: bytes sealed so that only this user on this machine can
// open them again. Windows uses the per-user data protection; here a random 32-byte key in
// <local data>/ZephForge/token.key (mode 0600), made on first use, seals them with an
// authenticated cipher (nonce and ciphertext together).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/expected.h"

namespace zeph::platform {

// Sealed bytes for `clear`; fails when no key can be read or made.
Expected<std::string> protect(std::string_view clear);

// The clear bytes, or nothing when `sealed` was not sealed by protect() for this user (wrong
// key, altered, too short) or no key exists.
std::optional<std::string> unprotect(std::string_view sealed);

}  // namespace zeph::platform
