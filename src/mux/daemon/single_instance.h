// The pid file ~/.zephforge/zeph-mux.pid and the test a starting daemon runs first. The file is
// a hint: its number is read but never compared with running processes; whether a daemon runs
// is the pipe's answer, and which of two starting daemons wins is the pipe lock's. Only the
// winner writes the file, after it has won, so a daemon that loses never touches the winner's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace zeph::mux {

// Nothing when the home folder is unknown.
std::optional<std::filesystem::path> pid_file_path();

// The pid file's number: Unicode white space around it, an optional '+', one or more ASCII
// digits, at most 4294967295. Nothing for anything else.
std::optional<std::uint32_t> parse_pid(std::string_view text);

// True when a pid file with a number is there and a daemon of this user answers on the pipe
// (or the pipe is busy). Blocking, one attempt, no runtime needed; changes nothing.
bool daemon_already_running();

// Writes this process's id, decimal, no line end; every failure is silent.
void write_pid_file();

// Removes the pid file when it holds this process's id (a stop); every failure is silent.
void remove_pid_file();

}  // namespace zeph::mux
