// ASCII case folding and trimming for protocol and file-format text (header names, hosts,
// extensions, tool output). Only A-Z fold, so no locale changes what they give.
#pragma once

#include <string>
#include <string_view>

namespace zeph {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline void ascii_lower_in_place(std::string& text) {
    for (char& c : text) c = ascii_lower(c);
}

inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    ascii_lower_in_place(out);
    return out;
}

constexpr bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// `text` without the characters of `blanks` at its start, its end, or both.
constexpr std::string_view trim_ascii_start(std::string_view text, std::string_view blanks = " \t") {
    const auto first = text.find_first_not_of(blanks);
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}
constexpr std::string_view trim_ascii_end(std::string_view text, std::string_view blanks = " \t") {
    const auto last = text.find_last_not_of(blanks);
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}
constexpr std::string_view trim_ascii(std::string_view text, std::string_view blanks = " \t") {
    return trim_ascii_end(trim_ascii_start(text, blanks), blanks);
}

}  // namespace zeph
