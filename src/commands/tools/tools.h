// Which programs are on the search path, for the front end's list of AI assistants.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/commands.h"
#include "framework/json.h"

namespace zeph::commands {

struct ToolStatus {
    std::string id;  // the program name exactly as asked
    bool available = false;
};
void to_json(framework::Json& out, const ToolStatus& status);

// Whether a regular executable file of that name is in a folder of PATH.
bool tool_on_path(std::string_view name);

// One answer per name, in order (a name given twice is answered twice). A name of anything but
// letters, numbers, "-", "." and "_" is not looked up: it is not available.
std::vector<ToolStatus> check_tools(const std::vector<std::string>& names);

// check_tools {tools}.
void register_tool_commands(framework::CommandRegistry& commands);

}  // namespace zeph::commands
