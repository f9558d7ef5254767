#include "mux/daemon/scrollback/replay.h"

#include <algorithm>
#include <array>

namespace zeph::store {
namespace {

constexpr char esc = '\x1b';
constexpr char bel = '\x07';

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string sanitize_replay(std::string_view in) {
    const std::size_t n = in.size();
    std::string out;
    out.reserve(n);
    std::size_t i = 0;
    auto keep_rest = [&] { out.append(in.substr(i)); };
    while (i < n) {
        if (in[i] != esc || i + 1 == n) {
            // Plain bytes: copy the whole run up to the next ESC that can start a sequence.
            std::size_t next = in.find(esc, i + 1);
            if (next == std::string_view::npos) next = n;
            out.append(in.substr(i, next - i));
            i = next;
            continue;
        }
        const char c = in[i + 1];
        if (c == ']') {
            std::size_t j = i + 2;
            if (j == n) {
                keep_rest();
                return out;
            }
            while (j < n && is_digit(in[j])) ++j;
            if (j == n) {
                keep_rest();
                return out;
            }
            if (in[j] != ';') {
                out.append(in.substr(i, j - i));
                i = j;
                continue;
            }
            if (n - (j + 1) < 4 || in.substr(j + 1, 4) != "rgb:") {
                out.append(in.substr(i, j + 1 - i));
                i = j + 1;
                continue;
            }
            // A colour report: drop it through BEL or ESC "\"; unterminated, through the end.
            std::size_t k = j + 1;
            for (;;) {
                k = in.find_first_of(std::string_view("\x07\x1b", 2), k);
                if (k == std::string_view::npos) return out;
                if (in[k] == bel) {
                    i = k + 1;
                    break;
                }
                if (k + 1 < n && in[k + 1] == '\\') {
                    i = k + 2;
                    break;
                }
                ++k;
            }
            continue;
        }
        if (c == '[') {
            std::size_t j = i + 2;
            if (j < n && in[j] == '?') j = i + 3;
            if (j >= n) {
                keep_rest();
                return out;
            }
            while (j < n && (is_digit(in[j]) || in[j] == ';')) ++j;
            if (j == n) {
                keep_rest();
                return out;
            }
            if (in[j] == 'R' || in[j] == 'c') {
                i = j + 1;
                continue;
            }
            out.append(in.substr(i, j - i));
            i = j;
            continue;
        }
        out.push_back(esc);
        ++i;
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
