#include "mux/daemon/scrollback/replay.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace zeph::store {
namespace {

constexpr char esc = '\x1b';
constexpr char bel = '\x07';

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_param(char c) { return c >= 0x30 && c <= 0x3f; }
bool is_intermediate(char c) { return c >= 0x20 && c <= 0x2f; }
bool is_final(char c) { return c >= 0x40 && c <= 0x7e; }
bool is_printable(char c) { return c >= 0x20 && c <= 0x7e; }
bool only_digits_and_semicolons(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return is_digit(c) || c == ';'; });
}

// A control sequence: ESC "[", an optional private marker, parameters, intermediates, final.
struct Csi {
    char marker = 0;  // one of "<=>?", or 0
    std::string_view params;
    std::string_view intermediates;
    char final = 0;
};

// The first parameter as a number; nothing when it is empty or not digits alone.
std::optional<int> first_param(std::string_view params) {
    const std::string_view first = params.substr(0, params.find(';'));
    if (first.empty() || first.size() > 5 || !std::all_of(first.begin(), first.end(), is_digit)) return std::nullopt;
    int value = 0;
    for (char c : first) value = value * 10 + (c - '0');
    return value;
}

// The terminal's own reports recorded in the output: cursor position (R) and device attributes (c).
bool is_report(const Csi& s) {
    return (s.marker == 0 || s.marker == '?') && s.intermediates.empty() && (s.final == 'R' || s.final == 'c') &&
           only_digits_and_semicolons(s.params);
}

// Sequences that ask the terminal for an answer, which it types back as if the user had.
bool is_query(const Csi& s) {
    const bool plain = s.marker == 0, priv = s.marker == '?';
    const bool numeric = only_digits_and_semicolons(s.params);
    if (!s.intermediates.empty()) {
        if (s.intermediates != "$" || !numeric) return false;
        if (s.final == 'p') return plain || priv;            // mode report (DECRQM)
        if (s.final == 'w' || s.final == 'u') return plain;  // presentation and tab-stop reports
        return false;
    }
    switch (s.final) {
        case 'c':  // primary, secondary and tertiary device attributes
            return (plain || priv || s.marker == '>' || s.marker == '=') && numeric;
        case 'n':  // status and cursor position reports
            return (plain || priv) && numeric;
        case 'q':  // terminal name and version
            return s.marker == '>' && numeric;
        case 'u':  // keyboard protocol flags
            return priv && s.params.empty();
        case 'm':  // key modifier options
            return priv && numeric;
        case 'x':  // terminal parameters
            return plain && (s.params.empty() || s.params == "0" || s.params == "1");
        case 't': {  // window state, position, size and title reports
            if (!plain || !numeric) return false;
            static constexpr std::array<int, 9> reports = {11, 13, 14, 15, 16, 18, 19, 20, 21};
            auto op = first_param(s.params);
            return op && std::find(reports.begin(), reports.end(), *op) != reports.end();
        }
        default: return false;
    }
}

// Parses the control sequence at ESC `i`; nothing when it is not complete before the end of
// the input or a byte that cannot be part of it. `end` is set just past its final byte.
std::optional<Csi> parse_csi(std::string_view in, std::size_t i, std::size_t& end) {
    const std::size_t n = in.size();
    std::size_t j = i + 2;
    Csi s;
    if (j < n && (in[j] == '<' || in[j] == '=' || in[j] == '>' || in[j] == '?')) s.marker = in[j++];
    const std::size_t params = j;
    while (j < n && is_param(in[j])) ++j;
    s.params = in.substr(params, j - params);
    const std::size_t intermediates = j;
    while (j < n && is_intermediate(in[j])) ++j;
    s.intermediates = in.substr(intermediates, j - intermediates);
    if (j == n || !is_final(in[j])) return std::nullopt;
    s.final = in[j];
    end = j + 1;
    return s;
}

// The end of an operating-system command whose text starts at `from`: just past the first BEL,
// or the first ESC directly followed by a backslash; nothing when the input ends first.
std::optional<std::size_t> osc_end(std::string_view in, std::size_t from) {
    for (std::size_t k = from;;) {
        k = in.find_first_of(std::string_view("\x07\x1b", 2), k);
        if (k == std::string_view::npos) return std::nullopt;
        if (in[k] == bel) return k + 1;
        if (k + 1 < in.size() && in[k + 1] == '\\') return k + 2;
        ++k;
    }
}

// Colour, palette and clipboard commands, which ask for the value when a field is "?".
bool is_query_osc(std::string_view number) {
    static constexpr std::array<std::string_view, 13> queries = {"4",  "5",  "10", "11", "12", "13", "14",
                                                                 "15", "16", "17", "18", "19", "52"};
    return std::find(queries.begin(), queries.end(), number) != queries.end();
}

// The end of the query whose text (printable fields split by ";") starts at `from`: past its
// terminator, or the end of the input when it is cut off there. Nothing when it is no query.
std::optional<std::size_t> osc_query_end(std::string_view in, std::size_t from) {
    const std::size_t n = in.size();
    std::size_t j = from;
    bool asks = false;
    std::size_t field = j;
    for (; j < n && is_printable(in[j]); ++j) {
        if (in[j] != ';') continue;
        asks = asks || in.substr(field, j - field) == "?";
        field = j + 1;
    }
    asks = asks || in.substr(field, j - field) == "?";
    if (!asks) return std::nullopt;
    if (j == n) return n;
    if (in[j] == bel) return j + 1;
    if (in[j] == esc && j + 1 == n) return n;
    if (in[j] == esc && in[j + 1] == '\\') return j + 2;
    return std::nullopt;
}

// Where the sequence at ESC `i` (not the last byte) ends when it is to be removed: a report of
// the terminal's or a query to it. Nothing when it stays.
std::optional<std::size_t> removable_at(std::string_view in, std::size_t i) {
    const std::size_t n = in.size();
    const char c = in[i + 1];
    if (c == ']') {
        std::size_t j = i + 2;
        while (j < n && is_digit(in[j])) ++j;
        if (j == n || in[j] != ';') return std::nullopt;
        const std::size_t text = j + 1;
        if (n - text >= 4 && in.substr(text, 4) == "rgb:") return osc_end(in, text).value_or(n);
        if (!is_query_osc(in.substr(i + 2, j - (i + 2)))) return std::nullopt;
        return osc_query_end(in, text);
    }
    if (c == '[') {
        std::size_t end = 0;
        auto s = parse_csi(in, i, end);
        if (s && (is_report(*s) || is_query(*s))) return end;
        return std::nullopt;
    }
    if (c == 'P') {
        // Setting and capability queries (DECRQSS "$q", XTGETTCAP "+q"), ended by ESC "\".
        if (n - (i + 2) < 2 || (in[i + 2] != '$' && in[i + 2] != '+') || in[i + 3] != 'q') return std::nullopt;
        const std::size_t k = in.find(esc, i + 4);
        if (k == std::string_view::npos || k + 1 == n) return n;
        if (in[k + 1] == '\\') return k + 2;
        return std::nullopt;  // cut short by another sequence: the terminal answers nothing
    }
    return std::nullopt;
}

// Whether the sequence that starts at ESC `i` is still unfinished at the next ESC, `stop`: a
// terminal drops it there, and the bytes after a removed sequence must not finish it instead.
bool open_at(std::string_view in, std::size_t i, std::size_t stop) {
    if (stop == i + 1) return true;
    const char c = in[i + 1];
    std::size_t j = i + 2;
    switch (c) {
        case '[':
            if (j < stop && (in[j] == '<' || in[j] == '=' || in[j] == '>' || in[j] == '?')) ++j;
            while (j < stop && (is_param(in[j]) || is_intermediate(in[j]))) ++j;
            return j == stop;
        case ']': return in.substr(j, stop - j).find(bel) == std::string_view::npos;
        case 'P':
        case 'X':
        case '^':
        case '_': return true;
        default:
            j = i + 1;
            while (j < stop && is_intermediate(in[j])) ++j;
            return j == stop;
    }
}

}  // namespace

std::string sanitize_replay(std::string_view in) {
    const std::size_t n = in.size();
    std::string out;
    out.reserve(n);
    // Where the unfinished sequences at the end of `out` start, oldest first.
    std::vector<std::size_t> open;
    std::size_t i = 0;
    while (i < n) {
        if (in[i] != esc || i + 1 == n) {
            std::size_t next = in.find(esc, i + 1);
            if (next == std::string_view::npos) next = n;
            out.append(in.substr(i, next - i));
            open.clear();
            i = next;
            continue;
        }
        if (auto end = removable_at(in, i)) {
            if (!open.empty()) out.resize(open.front());
            open.clear();
            i = *end;
            continue;
        }
        std::size_t next = in.find(esc, i + 1);
        if (next == std::string_view::npos) next = n;
        const std::size_t at = out.size();
        out.append(in.substr(i, next - i));
        if (next < n && open_at(in, i, next)) open.push_back(at);
        else
            open.clear();
        i = next;
    }
    return out;
}

bool is_hidden_tool_session(const ScrollbackMeta& meta) {
    static constexpr std::array<std::string_view, 4> tools = {"claude", "codex", "copilot", "gemini"};
    if (!meta.tool_id || !meta.origin || meta.cwd) return false;
    const std::string& tool = *meta.tool_id;
    if (std::find(tools.begin(), tools.end(), tool) == tools.end()) return false;
    if (*meta.origin != "desktop") return false;
    const std::string& name = meta.name;
    return name.size() > tool.size() && name.ends_with(tool) && name[name.size() - tool.size() - 1] == '-';
}

}  // namespace zeph::store
