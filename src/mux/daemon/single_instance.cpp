#include "mux/daemon/single_instance.h"

#include <charconv>
#include <string>
#include <system_error>

#include "mux/pipe/pipe.h"
#include "platform/platform.h"
#include "support/utf8.h"

namespace zeph::mux {

std::optional<std::filesystem::path> pid_file_path() {
    auto home = platform::home_dir();
    if (!home) return std::nullopt;
    return *home / ".zephforge" / "zeph-mux.pid";
}

std::optional<std::uint32_t> parse_pid(std::string_view text) {
    text = trim_unicode_space(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t pid = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return pid;
}

bool daemon_already_running() {
    auto path = pid_file_path();
    if (!path) return false;
    auto text = platform::read_file(*path);
    if (!text || !is_valid_utf8(*text)) return false;
    // A file without a number is stale; the next winner writes over it.
    if (!parse_pid(*text)) return false;
    auto probe = probe_pipe();
    return probe || probe.error().is(ErrorKind::WouldBlock);
}

void write_pid_file() {
    auto path = pid_file_path();
    if (!path) return;
    (void)platform::write_file_atomic(*path, std::to_string(platform::process_id()));
}

void remove_pid_file() {
    auto path = pid_file_path();
    if (!path) return;
    auto text = platform::read_file(*path);
    if (!text || parse_pid(*text) != platform::process_id()) return;
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
}

}  // namespace zeph::mux
