// The vault's commands for the page: the four password commands and the seven entry commands.
#pragma once

#include "framework/commands.h"

namespace zeph::env_vault {

void register_env_vault_commands(framework::CommandRegistry& commands);

}  // namespace zeph::env_vault
