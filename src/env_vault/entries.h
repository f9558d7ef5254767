// A project's .env.local behind the vault's session token: list, reveal, set, delete and switch
// entries, each a whole read, a change in memory and a whole atomic write.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "env_vault/env_file.h"
#include "env_vault/state.h"
#include "support/expected.h"

namespace zeph::env_vault {

// "Failed to read .env.local: <reason>" when it is missing, unreadable or not UTF-8.
Expected<std::vector<EnvLine>> read_env_entries(std::string_view dir);
// A rewritten file keeps its mode; a new one is 0600.
Expected<void> write_env_entries(std::string_view dir, const std::vector<EnvLine>& lines);

Expected<std::vector<EnvKeyInfo>> env_list_keys(const EnvVaultState& state, std::string_view token, std::string_view dir);
Expected<std::string> env_reveal_value(const EnvVaultState& state, std::string_view token, std::string_view dir,
                                       std::string_view key);
// "Invalid key" for a key the reader would not list; "Value must not contain line breaks".
Expected<void> env_set_entry(const EnvVaultState& state, std::string_view token, std::string_view dir, std::string_view key,
                             std::string_view value);
Expected<void> env_delete_entry(const EnvVaultState& state, std::string_view token, std::string_view dir, std::string_view key);
Expected<void> env_toggle_entry(const EnvVaultState& state, std::string_view token, std::string_view dir, std::string_view key,
                                bool active);
// An empty 0600 .env.local when nothing is there; the folder is not created.
Expected<void> env_ensure_file(std::string_view dir);
// Whether anything stands at the file's path.
bool env_check_env_file(std::string_view dir);

}  // namespace zeph::env_vault
