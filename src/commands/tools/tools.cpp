#include "commands/tools/tools.h"

#include "framework/command_table.h"
#include "platform/platform.h"
#include "support/unicode.h"

namespace zeph::commands {

void to_json(framework::Json& out, const ToolStatus& status) {
    out = framework::Json::object();
    out["id"] = status.id;
    out["available"] = status.available;
}

bool tool_on_path(std::string_view name) { return platform::find_program(name).has_value(); }

namespace {

// Also keeps out "/" (a path) and anything a lookup could read as more than a name.
bool is_program_name(std::string_view name) {
    bool ok = !name.empty();
    for_each_code_point(name, [&](char32_t c) { ok = ok && (is_alphanumeric(c) || c == '-' || c == '.' || c == '_'); });
    return ok;
}

}  // namespace

std::vector<ToolStatus> check_tools(const std::vector<std::string>& names) {
    std::vector<ToolStatus> out;
    out.reserve(names.size());
    for (const auto& name : names) out.push_back({name, is_program_name(name) && tool_on_path(name)});
    return out;
}

void register_tool_commands(framework::CommandRegistry& commands) {
    framework::sync_command(commands, "check_tools", {"tools"},
                            [](framework::App&, std::vector<std::string> tools) { return check_tools(tools); });
}

}  // namespace zeph::commands
