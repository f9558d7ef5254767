// The words of the command line: the tool table, option values and flags, and the working
// folder a new session gets. Options are looked up in the whole vector, from word 0 on.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zeph::mux::cli {

struct ToolEntry {
    std::string_view name;
    std::string_view command;
};

inline constexpr std::array<ToolEntry, 4> TOOLS{{
    {"claude", "claude"},
    {"codex", "codex"},
    {"copilot", "copilot"},
    {"gemini", "gemini"},
}};

// The tool whose name equals `word` exactly (case matters), or nothing.
const ToolEntry* find_tool(std::string_view word);

// The value of `option` written as two words ("--cwd", "d") or as one ("--cwd=d"); the first
// word that matches either form decides. "--cwd" as the last word has no value.
std::optional<std::string> arg_value(std::span<const std::string> args, std::string_view option);

// True when any word equals `flag` exactly.
bool has_flag(std::span<const std::string> args, std::string_view flag);

// The working folder of a new session: --cwd made absolute against the current folder (the
// daemon runs elsewhere; a text that starts with "~", and an empty one, are passed on as
// given), else the current folder as text (U+FFFD for what cannot be shown), else nothing.
std::optional<std::string> session_cwd(std::span<const std::string> args);

// The line that says a session's folder is none and the session starts in the home folder,
// for a --cwd that names no folder here; nothing when it does (or is not this client's to
// check: "~" and empty texts).
std::optional<std::string> missing_cwd_line(const std::optional<std::string>& cwd);

inline bool starts_with_dash(std::string_view word) { return !word.empty() && word.front() == '-'; }

}  // namespace zeph::mux::cli
