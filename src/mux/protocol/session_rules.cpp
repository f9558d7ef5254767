#include "mux/protocol/session_rules.h"

#include <algorithm>

#include <fmt/format.h>

namespace zeph::mux {
namespace {

constexpr std::size_t max_name_bytes = 120;

bool is_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

bool is_session_name(std::string_view name) {
    if (name.empty() || name.size() > max_name_bytes) return false;
    return std::all_of(name.begin(), name.end(), is_name_char);
}

Expected<void> check_session_name(std::string_view name) {
    const auto refuse = [](std::string why) {
        return fail(ErrorKind::InvalidInput,
                    fmt::format("invalid session name: {}; use 1 to {} ASCII letters, digits, '-' or '_'", why, max_name_bytes));
    };
    if (name.empty()) return refuse("it is empty");
    if (name.size() > max_name_bytes) return refuse(fmt::format("it is {} bytes long", name.size()));
    auto bad = std::find_if_not(name.begin(), name.end(), is_name_char);
    if (bad == name.end()) return {};
    const auto byte = static_cast<unsigned char>(*bad);
    // Only a printable character is shown as it is; the message reaches a terminal.
    if (byte > 0x20 && byte < 0x7F) return refuse(fmt::format("'{}' is not allowed", *bad));
    if (byte == 0x20) return refuse("a space is not allowed");
    return refuse(fmt::format("byte 0x{:02X} is not allowed", byte));
}

Expected<void> check_title(const std::optional<std::string>& title) {
    if (!title || title->size() <= MAX_TITLE_BYTES) return {};
    return fail(ErrorKind::InvalidInput,
                fmt::format("title too long: {} bytes, the limit is {}", title->size(), MAX_TITLE_BYTES));
}

std::string cut_title(std::string title) {
    if (title.size() <= MAX_TITLE_BYTES) return title;
    std::size_t end = MAX_TITLE_BYTES;
    // Not inside a character: back over continuation bytes to the start of the one cut.
    while (end > 0 && (static_cast<unsigned char>(title[end]) & 0xC0) == 0x80) --end;
    title.resize(end);
    return title;
}

}  // namespace zeph::mux
