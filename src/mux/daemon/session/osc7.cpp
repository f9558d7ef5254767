#include "mux/daemon/session/osc7.h"

#include "support/utf8.h"

namespace zeph::mux {
namespace {

constexpr std::string_view introducer = "\x1b]7;";
constexpr std::string_view file_scheme = "file://";
constexpr char bel = '\x07';

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%" and two hex digits become their byte; everything else, a lone "%" included, stays.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

bool is_file_url(std::string_view text) { return text.size() > 6 && text.starts_with(file_scheme); }

}  // namespace

std::optional<std::string> scan_osc7(std::string_view chunk) {
    std::optional<std::string> result;
    std::size_t pos = 0;
    for (;;) {
        std::size_t at = chunk.find(introducer, pos);
        if (at == std::string_view::npos) return result;
        std::size_t value_start = at + introducer.size();
        std::size_t stop = chunk.find_first_of("\x07\x1b", value_start);
        if (stop == std::string_view::npos) return result;
        std::size_t next;
        if (chunk[stop] == bel) {
            next = stop + 1;
        } else if (stop + 1 < chunk.size() && chunk[stop + 1] == '\\') {
            next = stop + 2;
        } else {
            return result;
        }
        std::string_view value = chunk.substr(value_start, stop - value_start);
        if (is_valid_utf8(value)) {
            std::string_view trimmed = trim_unicode_space(value);
            if (!trimmed.empty()) result = parse_osc7_path(trimmed);
        }
        pos = next;
    }
}

std::string parse_osc7_path(std::string_view value) {
    std::string_view trimmed = trim_unicode_space(value);
    if (!is_file_url(trimmed)) return std::string(trimmed);
    std::string_view rest = trimmed.substr(file_scheme.size());
    if (std::size_t slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(slash);
    std::string path = utf8_lossy(percent_decode(rest));
    return path.empty() ? std::string(trimmed) : path;
}

std::string display_cwd(std::string_view text) {
    if (is_file_url(text)) {
        std::string_view rest = text.substr(file_scheme.size());
        if (std::size_t slash = rest.find('/'); slash != std::string_view::npos) return std::string(rest.substr(slash));
    }
    return std::string(text);
}

}  // namespace zeph::mux
