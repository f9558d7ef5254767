// Installs an AI assistant without a terminal: a fixed shell script per tool, its output
// streamed line by line as "ai-install-log-<toolId>" events, "ai-install-done-<toolId>" at the
// end, and the answer whether the script succeeded.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "framework/commands.h"
#include "framework/events.h"
#include "support/expected.h"

namespace zeph::installer {

// The script for a tool id (exact, case-sensitive: "claude", "codex", "gemini", "copilot"), or
// nothing for any other id. The download pages it names come from the settings table.
std::optional<std::string> install_script_for(std::string_view tool_id);

// Runs the tool's script under /bin/sh. Every log event of the run comes before its end event,
// and the answer after both; a script that exits non-zero answers false. Fails with
// "unknown tool id: <id>" (nothing started, no event), with "An install of <id> is already
// running." while one of the same tool runs (nothing started, no event; other tools may run
// at once), or when the shell cannot be started.
boost::asio::awaitable<Expected<bool>> install_ai_tool(framework::EventSink& events, std::string tool_id);

// install_ai_tool {toolId}.
void register_installer_commands(framework::CommandRegistry& commands);

}  // namespace zeph::installer
