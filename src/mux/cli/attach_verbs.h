// The verbs that end attached to a session: attach, new, a tool name, a session name, and a
// session name followed by a tool name.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "support/expected.h"

namespace zeph::mux::cli {

boost::asio::awaitable<Expected<void>> cmd_attach(std::string name);
boost::asio::awaitable<Expected<void>> cmd_named(std::string name, std::optional<std::string> cwd);
boost::asio::awaitable<Expected<void>> cmd_new(std::string id, std::optional<std::string> cwd, std::optional<std::string> tool_id,
                                               std::optional<std::string> title, bool detached, bool auto_approve);
boost::asio::awaitable<Expected<void>> cmd_tool(std::string tool, std::optional<std::string> cwd, bool auto_approve);
// Attaches to "<name>-<tool>" when it exists; otherwise creates it and starts the tool in a
// loop that restarts it whenever it exits.
boost::asio::awaitable<Expected<void>> cmd_named_tool(std::string name, std::string tool, std::string command,
                                                      std::optional<std::string> cwd);

// `length` lower-case hexadecimal digits from the system's strong random source.
Expected<std::string> random_hex(std::size_t length);

// The last component of the working folder, else the tool's name.
std::string session_title(const std::optional<std::string>& cwd, std::string_view tool);

// The line typed into a new session's shell that runs `command` again, after a notice and a
// 2-second pause, whenever it exits; ends with a carriage return. PowerShell is the shell of
// a Windows session; a POSIX session's shell may be any, so its line hands the loop to sh.
enum class LoopShell { PowerShell, Posix };
#ifdef _WIN32
inline constexpr LoopShell HOST_LOOP_SHELL = LoopShell::PowerShell;
#else
inline constexpr LoopShell HOST_LOOP_SHELL = LoopShell::Posix;
#endif
std::string restart_loop_text(std::string_view command, LoopShell shell = HOST_LOOP_SHELL);

inline constexpr auto RESTART_LOOP_DELAY = std::chrono::milliseconds(300);

}  // namespace zeph::mux::cli
