#include "env_vault/env_file.h"

#include <algorithm>

#include "support/unicode.h"
#include "support/utf8.h"

namespace zeph::env_vault {

namespace {

bool quoted_by(std::string_view text, char quote) {
    return text.size() >= 2 && text.front() == quote && text.back() == quote;
}

// A blank, a quote or "#" asks for double quotes. So do outer white space and outer single
// quotes, which the reader would take off: the value must read back as it was written.
bool needs_quotes(std::string_view value) {
    return value.find_first_of(" \"#") != std::string_view::npos || trim_unicode_space(value) != value ||
           quoted_by(value, '\'');
}

}  // namespace

bool is_env_key(std::string_view key) {
    if (key.empty()) return false;
    bool ok = true;
    for_each_code_point(key, [&](char32_t c) { ok = ok && (c == U'_' || is_alphanumeric(c)); });
    return ok;
}

bool parse_env_assignment(std::string_view trimmed, EnvAssignment& out) {
    const auto eq = trimmed.find('=');
    if (eq == std::string_view::npos) return false;
    const auto key = trim_unicode_space(trimmed.substr(0, eq));
    if (!is_env_key(key)) return false;
    const auto value = trim_unicode_space(trimmed.substr(eq + 1));
    out.key = std::string(key);
    if (quoted_by(value, '"')) {
        const auto inner = value.substr(1, value.size() - 2);
        out.value.clear();
        for (std::size_t i = 0; i < inner.size(); ++i) {
            if (inner[i] == '\\' && i + 1 < inner.size() && inner[i + 1] == '"') continue;
            out.value.push_back(inner[i]);
        }
    } else if (quoted_by(value, '\'')) {
        out.value = std::string(value.substr(1, value.size() - 2));
    } else {
        out.value = std::string(value);
    }
    return true;
}

EnvLine next_env_line(std::string_view line) {
    const auto trimmed = trim_unicode_space(line);
    EnvLine out;
    EnvAssignment assignment;
    if (trimmed.empty()) {
        out.kind = EnvLine::Kind::Blank;
    } else if (parse_env_assignment(trimmed, assignment)) {
        out.kind = EnvLine::Kind::Active;
    } else if (trimmed.front() == '#' && parse_env_assignment(trim_unicode_space(trimmed.substr(1)), assignment)) {
        out.kind = EnvLine::Kind::Disabled;
    } else {
        out.kind = EnvLine::Kind::Other;
    }
    if (out.is_entry()) {
        out.key = std::move(assignment.key);
        out.value = std::move(assignment.value);
    } else {
        out.raw = std::string(line);
    }
    return out;
}

std::vector<EnvLine> parse_env_text(std::string_view text) {
    std::vector<EnvLine> lines;
    while (!text.empty()) {
        const auto lf = text.find('\n');
        auto line = text.substr(0, lf);
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(next_env_line(line));
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    }
    return lines;
}

std::string escape_env_quotes(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string format_env_line(const EnvLine& line) {
    if (!line.is_entry()) return line.raw;
    std::string out = line.kind == EnvLine::Kind::Disabled ? "# " : "";
    out += line.key;
    out += '=';
    if (needs_quotes(line.value)) {
        out += '"';
        out += escape_env_quotes(line.value);
        out += '"';
    } else {
        out += line.value;
    }
    return out;
}

std::string format_env_text(const std::vector<EnvLine>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += format_env_line(lines[i]);
    }
    out += '\n';
    return out;
}

std::vector<EnvKeyInfo> list_env_keys(const std::vector<EnvLine>& lines) {
    std::vector<EnvKeyInfo> keys;
    for (const auto& line : lines)
        if (line.is_entry()) keys.push_back({line.key, !line.value.empty(), line.kind == EnvLine::Kind::Active});
    return keys;
}

const EnvLine* find_env_entry(const std::vector<EnvLine>& lines, std::string_view key) {
    auto it = std::find_if(lines.begin(), lines.end(), [&](const EnvLine& l) { return l.is_entry() && l.key == key; });
    return it == lines.end() ? nullptr : &*it;
}

void set_env_entry(std::vector<EnvLine>& lines, std::string_view key, std::string_view value) {
    for (auto& line : lines) {
        if (line.is_entry() && line.key == key) {
            line.value = std::string(value);
            line.kind = EnvLine::Kind::Active;
            return;
        }
    }
    EnvLine added;
    added.kind = EnvLine::Kind::Active;
    added.key = std::string(key);
    added.value = std::string(value);
    lines.push_back(std::move(added));
}

void delete_env_entries(std::vector<EnvLine>& lines, std::string_view key) {
    std::erase_if(lines, [&](const EnvLine& l) { return l.is_entry() && l.key == key; });
}

void toggle_env_entry(std::vector<EnvLine>& lines, std::string_view key, bool active) {
    const auto from = active ? EnvLine::Kind::Disabled : EnvLine::Kind::Active;
    for (auto& line : lines) {
        if (line.kind == from && line.key == key) {
            line.kind = active ? EnvLine::Kind::Active : EnvLine::Kind::Disabled;
            return;
        }
    }
}

}  // namespace zeph::env_vault
