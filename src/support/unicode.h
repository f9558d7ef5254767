// Unicode character rules over ICU, for names typed by people: which characters count as
// letters or numbers, and the full lower-case mapping.
#pragma once

#include <string>
#include <string_view>

namespace zeph {

// The Alphabetic property, or a number of general category Nd, Nl or No.
bool is_alphanumeric(char32_t c);

// The full lower-case mapping of the root locale: a character may become several, and a
// capital sigma at the end of a word takes the final form. Ill-formed bytes become U+FFFD.
std::string to_lower_full(std::string_view text);

// Calls `each` with every code point of `text` in order; ill-formed bytes arrive as U+FFFD.
template <class F>
void for_each_code_point(std::string_view text, F each);

// The UTF-8 bytes of one code point appended to `out`.
void append_utf8(std::string& out, char32_t c);

namespace detail {
// The code point at `at` and the index after it; ill-formed bytes give U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& at);
}  // namespace detail

template <class F>
void for_each_code_point(std::string_view text, F each) {
    for (std::size_t at = 0; at < text.size();) each(detail::next_code_point(text, at));
}

}  // namespace zeph
