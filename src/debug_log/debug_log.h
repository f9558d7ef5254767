// How the desktop program logs beyond its progress lines: application log lines (standard
// error and a "debug-log" event), the event's system form for other modules' messages, and the
// debug log file that the page appends to.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/commands.h"
#include "framework/events.h"

namespace zeph::debug_log {

namespace fs = std::filesystem;
using framework::Json;

inline constexpr const char* kDebugLogEvent = "debug-log";

// Whole seconds since 1970-01-01 00:00:00 UTC; 0 for a clock that reads earlier.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point at);
std::uint64_t now_unix_seconds();

// The event's log form: {type "log", timestamp, level, source, message}, in that order.
Json log_entry(std::uint64_t timestamp, std::string_view level, std::string_view source, std::string_view message);
// The event's system form: {type "system", timestamp, message}; the message carries its tag.
Json system_entry(std::uint64_t timestamp, std::string_view message);

// "[LEVEL] [source] message" on standard error (the level upper-cased), then the log form to
// every listener of "debug-log" (the level as given).
void app_log(framework::EventSink& events, std::string_view level, std::string_view source, std::string_view message);

// "YYYY-MM-DDThh:mm:ssZ" (UTC) of whole Unix seconds.
std::string debug_timestamp(std::uint64_t seconds);

// <data>/ZephForge/logs/debug.log, with the temporary folder in place of the local data
// folder when there is none. Pure; creates nothing.
fs::path debug_log_path_for(const std::optional<fs::path>& local_data, const fs::path& temp);
// The debug log file of this user, its folders created (a failure to create them is ignored).
fs::path debug_log_path();

// Appends "<time stamp> <line>\n" to the debug log file in one write; any failure leaves no
// trace. The line is written unchanged, line feeds included.
void append_debug_log(std::string_view line);
void append_debug_log(std::string_view line, std::chrono::system_clock::time_point at);

// debug_log_to_disk {line}: appends the line and answers the file's path; never fails.
void register_commands(framework::CommandRegistry& commands);

}  // namespace zeph::debug_log
