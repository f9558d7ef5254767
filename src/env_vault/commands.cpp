#include "env_vault/commands.h"

#include "env_vault/entries.h"
#include "env_vault/vault.h"
#include "framework/app.h"
#include "framework/command_table.h"
#include "support/blocking.h"

namespace zeph::env_vault {

using framework::App;
using framework::Json;

void to_json(Json& out, const EnvKeyInfo& info) {
    out = Json{{"key", info.key}, {"has_value", info.has_value}, {"active", info.active}};
}

void register_env_vault_commands(framework::CommandRegistry& commands) {
    using framework::sync_command;
    sync_command(commands, "env_vault_has_password", [](App&) { return has_password(vault_config_path()); });
    // Argon2id takes tens of milliseconds a try: on the blocking pool, so the window never
    // stands still for a password.
    using framework::async_command;
    async_command(commands, "env_vault_set_password", {"password"}, [](App&, std::string password) {
        auto work = [password = std::move(password)] { return set_password(vault_config_path(), password); };
        return zeph::run_blocking(std::move(work));
    });
    async_command(commands, "env_vault_verify_password", {"password"}, [](App& app, std::string password) {
        auto work = [&state = app.state<EnvVaultState>(), password = std::move(password)] {
            return verify_password(state, vault_config_path(), password);
        };
        return zeph::run_blocking(std::move(work));
    });
    sync_command(commands, "env_vault_reset_password", {"token"}, [](App& app, std::string token) {
        return reset_password(app.state<EnvVaultState>(), vault_config_path(), token);
    });
    sync_command(commands, "env_vault_list_keys", {"token", "dir"}, [](App& app, std::string token, std::string dir) {
        return env_list_keys(app.state<EnvVaultState>(), token, dir);
    });
    sync_command(commands, "env_vault_reveal_value", {"token", "dir", "key"},
                 [](App& app, std::string token, std::string dir, std::string key) {
                     return env_reveal_value(app.state<EnvVaultState>(), token, dir, key);
                 });
    sync_command(commands, "env_vault_set_entry", {"token", "dir", "key", "value"},
                 [](App& app, std::string token, std::string dir, std::string key, std::string value) {
                     return env_set_entry(app.state<EnvVaultState>(), token, dir, key, value);
                 });
    sync_command(commands, "env_vault_delete_entry", {"token", "dir", "key"},
                 [](App& app, std::string token, std::string dir, std::string key) {
                     return env_delete_entry(app.state<EnvVaultState>(), token, dir, key);
                 });
    sync_command(commands, "env_vault_toggle_entry", {"token", "dir", "key", "active"},
                 [](App& app, std::string token, std::string dir, std::string key, bool active) {
                     return env_toggle_entry(app.state<EnvVaultState>(), token, dir, key, active);
                 });
    sync_command(commands, "env_vault_ensure_file", {"dir"}, [](App&, std::string dir) { return env_ensure_file(dir); });
    sync_command(commands, "env_vault_check_env_file", {"dir"}, [](App&, std::string dir) { return env_check_env_file(dir); });
}

}  // namespace zeph::env_vault
