#include "debug_log/debug_log.h"

#include <cerrno>

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <fmt/format.h>

#include "framework/command_table.h"
#include "platform/platform.h"
#include "support/log.h"
#include "support/utf8.h"

namespace zeph::debug_log {
namespace {

std::string upper_case(std::string_view text) {
    std::string valid = utf8_lossy(text);
    gchar* upper = g_utf8_strup(valid.data(), static_cast<gssize>(valid.size()));
    std::string out = upper ? upper : valid;
    g_free(upper);
    return out;
}

// The civil date of a day count from 1970-01-01 (proleptic Gregorian, eras of 400 years).
struct CivilDate {
    std::uint64_t year;
    unsigned month;
    unsigned day;
};

CivilDate civil_from_days(std::uint64_t days) {
    const std::uint64_t z = days + 719468;
    const std::uint64_t era = z / 146097;
    const std::uint64_t doe = z - era * 146097;
    const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::uint64_t mp = (5 * doy + 2) / 153;
    const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    const std::uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

}  // namespace

std::uint64_t unix_seconds(std::chrono::system_clock::time_point at) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::uint64_t now_unix_seconds() { return unix_seconds(std::chrono::system_clock::now()); }

Json log_entry(std::uint64_t timestamp, std::string_view level, std::string_view source, std::string_view message) {
    return Json{{"type", "log"},
                {"timestamp", timestamp},
                {"level", std::string(level)},
                {"source", std::string(source)},
                {"message", std::string(message)}};
}

Json system_entry(std::uint64_t timestamp, std::string_view message) {
    return Json{{"type", "system"}, {"timestamp", timestamp}, {"message", std::string(message)}};
}

void app_log(framework::EventSink& events, std::string_view level, std::string_view source, std::string_view message) {
    log_errf("[{}] [{}] {}", upper_case(level), source, message);
    events.emit(kDebugLogEvent, log_entry(now_unix_seconds(), level, source, message));
}

std::string debug_timestamp(std::uint64_t seconds) {
    const std::uint64_t of_day = seconds % 86400;
    const CivilDate date = civil_from_days(seconds / 86400);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", date.year, date.month, date.day, of_day / 3600, of_day % 3600 / 60,
                       of_day % 60);
}

fs::path debug_log_path_for(const std::optional<fs::path>& local_data, const fs::path& temp) {
    return local_data.value_or(temp) / "ZephForge" / "logs" / "debug.log";
}

fs::path debug_log_path() {
    fs::path path = debug_log_path_for(platform::local_data_dir(), platform::temp_dir());
    (void)platform::make_directories(path.parent_path());
    return path;
}

void append_debug_log(std::string_view line) { append_debug_log(line, std::chrono::system_clock::now()); }

void append_debug_log(std::string_view line, std::chrono::system_clock::time_point at) {
    const fs::path path = debug_log_path();
    std::string record = debug_timestamp(unix_seconds(at));
    record.push_back(' ');
    record.append(line);
    record.push_back('\n');
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const char* p = record.data();
    std::size_t left = record.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

void register_commands(framework::CommandRegistry& commands) {
    framework::sync_command(commands, "debug_log_to_disk", {"line"}, [](framework::App&, std::string line) {
        append_debug_log(line);
        return utf8_lossy(debug_log_path().string());
    });
}

}  // namespace zeph::debug_log
