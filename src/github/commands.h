// The nine GitHub commands of the page: sign-in, repositories, status and push.
#pragma once

#include "framework/commands.h"

namespace zeph::github {

void register_github_commands(framework::CommandRegistry& commands);

}  // namespace zeph::github
