// The front end's commands on the daemon's sessions, apart from any terminal tab. Each daemon
// request goes on a fresh connection (the daemon is started when it does not answer);
// get_session_cwd only reads the store, so it answers with the daemon stopped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "framework/commands.h"
#include "framework/json.h"
#include "support/expected.h"

namespace zeph::pty {

// Every session the daemon knows, live and stored, as it sent them (newest first): one object
// per session with name, cwd (null when none), created_at, last_updated, attached, live, and
// title, tool_id, origin, platform only when present. "list_daemon_sessions: <why>".
boost::asio::awaitable<Expected<framework::Json>> list_daemon_sessions();

// "kill_daemon_session: <why>".
boost::asio::awaitable<Expected<void>> kill_daemon_session(std::string name);

// Absent fields stay as they are. "update_daemon_session: <why>".
boost::asio::awaitable<Expected<void>> update_daemon_session(std::string name, std::optional<std::string> title,
                                                             std::optional<std::string> tool_id);

// "Invalid session name" unless every character is a letter or digit (in the Unicode sense),
// "-" or "_"; nothing is sent then. A failed kill is only logged.
boost::asio::awaitable<Expected<void>> kill_session(std::string name);
bool is_valid_kill_name(std::string_view name);

// The working folder that the store holds for the session, or "CWD not available for this
// session".
Expected<std::string> get_session_cwd(const std::string& session);

// list_daemon_sessions, kill_daemon_session, update_daemon_session, kill_session and
// get_session_cwd (all async).
void register_session_commands(framework::CommandRegistry& commands);

}  // namespace zeph::pty
