#include "mux/cli/listing.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "support/utf8.h"

namespace zeph::mux::cli {
namespace {

std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void pad_to(std::string& out, std::string_view text, std::size_t width) {
    out.append(text);
    std::size_t chars = char_count(text);
    if (chars < width) out.append(width - chars, ' ');
}

// now - updated, never below 0, and without overflow for any stored time.
std::int64_t age_seconds(std::int64_t now, std::int64_t updated) {
    std::int64_t age = 0;
    if (__builtin_sub_overflow(now, updated, &age)) return updated < 0 ? INT64_MAX : 0;
    return std::max<std::int64_t>(age, 0);
}

std::string_view status_word(const ListEntry& e) {
    if (e.attached) return "attached";
    if (e.live) return "live";
    return "offline";
}

// The code point of one whole UTF-8 character of 1 to 4 bytes.
char32_t code_point(std::string_view ch) {
    const auto lead = static_cast<unsigned char>(ch[0]);
    if (ch.size() == 1) return lead;
    char32_t c = lead & (0xFF >> (ch.size() + 1));
    for (std::size_t i = 1; i < ch.size(); ++i) c = (c << 6) | (static_cast<unsigned char>(ch[i]) & 0x3F);
    return c;
}

// The marks and embeddings that change the order in which a terminal shows what follows.
bool is_bidi_control(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t len = utf8_char_length(text.substr(i));
        if (len == 0) {
            out += fmt::format("\\x{:02X}", byte);
            ++i;
        } else if (len == 1 && (byte < 0x20 || byte == 0x7F)) {
            out += fmt::format("\\x{:02X}", byte);
            ++i;
        } else if (len == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[i + 1]));
            i += 2;
        } else if (const char32_t c = code_point(text.substr(i, len)); is_bidi_control(c)) {
            out += fmt::format("\\u{:04X}", static_cast<std::uint32_t>(c));
            i += len;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::string age_text(std::int64_t seconds) {
    if (seconds < 60) return fmt::format("{}s ago", seconds);
    if (seconds < 3600) return fmt::format("{}m ago", seconds / 60);
    if (seconds < 86400) return fmt::format("{}h ago", seconds / 3600);
    return fmt::format("{}d ago", seconds / 86400);
}

std::string sessions_table(std::span<const ListEntry> sessions, std::int64_t now) {
    if (sessions.empty()) return "No sessions.\n";
    struct Row {
        std::string label;
        std::string cwd;
    };
    std::vector<Row> rows;
    std::size_t name_width = 4;
    std::size_t cwd_width = 3;
    for (const auto& e : sessions) {
        std::string name = escape_controls(e.name);
        std::string cwd = e.cwd ? escape_controls(*e.cwd) : std::string("-");
        name_width = std::max(name_width, name.size());
        cwd_width = std::max(cwd_width, e.cwd ? cwd.size() : std::size_t{1});
        std::string shown = e.title ? escape_controls(*e.title) : name;
        rows.push_back({fmt::format("{} [{}]", shown, name), std::move(cwd)});
    }
    std::string out;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        const auto& e = sessions[i];
        pad_to(out, rows[i].label, name_width);
        out += "  ";
        pad_to(out, rows[i].cwd, cwd_width);
        out += "  ";
        out += age_text(age_seconds(now, e.last_updated));
        if (e.attached) out += " (attached)";
        else if (!e.live)
            out += " (offline)";
        out += '\n';
    }
    return out;
}

std::string sessions_tsv(std::span<const ListEntry> sessions) {
    std::string out;
    for (const auto& e : sessions)
        out += fmt::format("{}\t{}\t{}\t{}\n", escape_controls(e.name), e.cwd ? escape_controls(*e.cwd) : std::string(),
                           e.last_updated, status_word(e));
    return out;
}

}  // namespace zeph::mux::cli
