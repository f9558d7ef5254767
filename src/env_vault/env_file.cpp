#include "env_vault/env_file.h"

#include <algorithm>
#include <optional>

#include "support/unicode.h"
#include "support/utf8.h"

namespace zeph::env_vault {

namespace {

using Kind = EnvLine::Kind;

constexpr std::string_view kQuotes = "\"'`";

// The text without the white space at its start (the end is kept).
std::string_view trim_start(std::string_view text) {
    const auto trimmed = trim_unicode_space(text);
    if (trimmed.empty()) return {};
    return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

// Split at LF. The CRs before an LF, and at the very end, go: written back they would meet an
// LF and be taken off on the next read anyway.
std::vector<std::string_view> physical_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto lf = text.find('\n');
        auto line = text.substr(0, lf);
        while (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    }
    return lines;
}

std::string join(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i <= to; ++i) {
        if (i > from) out += '\n';
        out += lines[i];
    }
    return out;
}

// Inside double quotes "\n" stands for a line feed; nothing else is an escape.
std::string unescape_double(std::string_view inner) {
    std::string out;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '\\' && i + 1 < inner.size() && inner[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += inner[i];
        }
    }
    return out;
}

struct Assignment {
    std::string key;
    std::string value;
    std::size_t last_line = 0;  // the physical line the value ends on
};

// "KEY=value" at the start of lines[at] (its leading blanks already gone from `text`). The value
// as dotenv readers take it: in quotes, what lies between them (later text, a comment, is
// dropped), over later lines when the quote closes there, when `over_lines`; a quote that never
// closes is taken as written; else up to a "#", trimmed.
std::optional<Assignment> read_assignment(std::string_view text, const std::vector<std::string_view>& lines, std::size_t at,
                                          bool over_lines) {
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const auto key = trim_unicode_space(text.substr(0, eq));
    if (!is_env_key(key)) return std::nullopt;
    Assignment out{std::string(key), {}, at};
    const auto rest = trim_start(text.substr(eq + 1));
    if (rest.empty() || kQuotes.find(rest.front()) == std::string_view::npos) {
        out.value = std::string(trim_unicode_space(rest.substr(0, rest.find('#'))));
        return out;
    }
    const char quote = rest.front();
    std::string inner;
    if (const auto close = rest.find(quote, 1); close != std::string_view::npos) {
        inner = std::string(rest.substr(1, close - 1));
    } else {
        std::optional<std::size_t> end;
        if (over_lines)
            for (std::size_t j = at + 1; j < lines.size() && !end; ++j)
                if (lines[j].find(quote) != std::string_view::npos) end = j;
        if (!end) {
            if (!over_lines) return std::nullopt;
            out.value = std::string(trim_unicode_space(rest));
            return out;
        }
        inner = std::string(rest.substr(1));
        for (std::size_t j = at + 1; j < *end; ++j) (inner += '\n') += lines[j];
        (inner += '\n') += lines[*end].substr(0, lines[*end].find(quote));
        out.last_line = *end;
    }
    out.value = quote == '"' ? unescape_double(inner) : std::move(inner);
    return out;
}

// The physical line where a line that readers take as an assignment ends ("export KEY=" and keys
// with "." or "-" included), so that the lines of its quoted value are not read as entries.
std::size_t end_of_foreign_assignment(std::string_view text, const std::vector<std::string_view>& lines, std::size_t at) {
    if (text.starts_with("export") && text.size() > 6 && (text[6] == ' ' || text[6] == '\t')) text = trim_start(text.substr(6));
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) return at;
    const auto key = trim_unicode_space(text.substr(0, eq));
    const bool key_like = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return c == '_' || c == '.' || c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
    if (!key_like) return at;
    std::string plain = "A" + std::string(text.substr(eq));
    auto read = read_assignment(plain, lines, at, true);
    return read ? read->last_line : at;
}

bool is_blank(std::string_view line) { return trim_unicode_space(line).empty(); }

bool needs_no_quotes(std::string_view value) {
    // "#" starts a comment, "$" a reference that many readers expand, a quote at the start quoting,
    // and blanks at either end are trimmed.
    return value.find_first_of("#$") == std::string_view::npos &&
           (value.empty() || kQuotes.find(value.front()) == std::string_view::npos) && trim_unicode_space(value) == value;
}

// The lines, changed, take the place of the old ones only when they read back exactly as meant:
// a new quote can make readers join lines that were apart.
Expected<void> take(std::vector<EnvLine>& lines, std::vector<EnvLine> changed) {
    if (!changed.empty() && parse_env_text(format_env_text(changed)) != changed)
        return fail(ErrorKind::InvalidInput,
                    "This change would alter how other lines of .env.local are read (a quote of an earlier line is left open); "
                    "nothing was written");
    lines = std::move(changed);
    return {};
}

}  // namespace

bool is_env_key(std::string_view key) {
    if (key.empty()) return false;
    bool ok = true;
    for_each_code_point(key, [&](char32_t c) { ok = ok && (c == U'_' || is_alphanumeric(c)); });
    return ok;
}

std::vector<EnvLine> parse_env_text(std::string_view text) {
    const auto lines = physical_lines(text);
    std::vector<EnvLine> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto line = lines[i];
        EnvLine parsed;
        std::size_t last = i;
        const auto start = trim_start(line);
        if (is_blank(line)) {
            parsed.kind = Kind::Blank;
        } else if (auto active = read_assignment(start, lines, i, true)) {
            parsed.kind = Kind::Active;
            parsed.key = std::move(active->key);
            parsed.value = std::move(active->value);
            last = active->last_line;
        } else if (start.front() == '#') {
            // A "#" line is an entry switched off only within its own line: to readers it is a comment.
            if (auto off = read_assignment(trim_start(start.substr(1)), lines, i, false)) {
                parsed.kind = Kind::Disabled;
                parsed.key = std::move(off->key);
                parsed.value = std::move(off->value);
            }
        } else {
            last = end_of_foreign_assignment(start, lines, i);
        }
        parsed.raw = join(lines, i, last);
        out.push_back(std::move(parsed));
        i = last;
    }
    return out;
}

std::string format_env_text(const std::vector<EnvLine>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i].raw;
    }
    out += '\n';
    return out;
}

Expected<std::string> format_env_entry(std::string_view key, std::string_view value) {
    if (value.find_first_of("\r\n") != std::string_view::npos)
        return fail(ErrorKind::InvalidInput, "Value must not contain line breaks");
    std::string line(key);
    line += '=';
    if (needs_no_quotes(value)) {
        line += value;
    } else if (value.find('\'') == std::string_view::npos) {
        ((line += '\'') += value) += '\'';
    } else {
        return fail(
            ErrorKind::InvalidInput,
            std::string("This value needs quotes to read back as it is (it holds \"#\", \"$\", a quote at its start or blanks at "
                        "its ends) and also holds a single quote, which no quoting keeps whole"));
    }
    return line;
}

std::vector<EnvKeyInfo> list_env_keys(const std::vector<EnvLine>& lines) {
    std::vector<EnvKeyInfo> keys;
    for (const auto& line : lines)
        if (line.is_entry()) keys.push_back({line.key, !line.value.empty(), line.kind == Kind::Active});
    return keys;
}

const EnvLine* find_env_entry(const std::vector<EnvLine>& lines, std::string_view key) {
    auto it = std::find_if(lines.begin(), lines.end(), [&](const EnvLine& l) { return l.is_entry() && l.key == key; });
    return it == lines.end() ? nullptr : &*it;
}

Expected<void> set_env_entry(std::vector<EnvLine>& lines, std::string_view key, std::string_view value) {
    auto text = ZEPH_TRY(format_env_entry(key, value));
    EnvLine entry{Kind::Active, std::string(key), std::string(value), std::move(text)};
    auto changed = lines;
    auto it = std::find_if(changed.begin(), changed.end(), [&](const EnvLine& l) { return l.is_entry() && l.key == key; });
    if (it != changed.end()) *it = std::move(entry);
    else
        changed.push_back(std::move(entry));
    return take(lines, std::move(changed));
}

Expected<void> delete_env_entries(std::vector<EnvLine>& lines, std::string_view key) {
    auto changed = lines;
    std::erase_if(changed, [&](const EnvLine& l) { return l.is_entry() && l.key == key; });
    return take(lines, std::move(changed));
}

Expected<void> toggle_env_entry(std::vector<EnvLine>& lines, std::string_view key, bool active) {
    const auto from = active ? Kind::Disabled : Kind::Active;
    auto changed = lines;
    auto it = std::find_if(changed.begin(), changed.end(), [&](const EnvLine& l) { return l.kind == from && l.key == key; });
    if (it == changed.end()) return take(lines, std::move(changed));
    if (active) {
        const auto start = trim_start(it->raw);
        it->raw = std::string(trim_start(start.substr(1)));
    } else if (it->raw.find('\n') == std::string::npos) {
        it->raw = "# " + it->raw;
    } else {
        // A comment holds one line: a value over several goes in as one, its line feeds as "\n",
        // which double quotes read back as line feeds.
        if (it->value.find_first_of("\"\\\r") != std::string::npos)
            return fail(
                ErrorKind::InvalidInput,
                std::string("This value spans several lines and holds a quote or a backslash: it cannot be switched off in one "
                            "comment line"));
        std::string one_line;
        for (char c : it->value) one_line += c == '\n' ? std::string("\\n") : std::string(1, c);
        it->raw = "# " + it->key + "=\"" + one_line + "\"";
    }
    it->kind = active ? Kind::Active : Kind::Disabled;
    return take(lines, std::move(changed));
}

}  // namespace zeph::env_vault
