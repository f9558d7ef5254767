// UTF-8 as terminal output and process text need it: a validity test, a lossy decode that puts
// U+FFFD in place of each ill-formed stretch (also for a stream that arrives in pieces), and
// trimming of Unicode white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zeph {

bool is_valid_utf8(std::string_view bytes);

// Each maximal ill-formed subpart becomes one U+FFFD (the Unicode-recommended substitution).
std::string utf8_lossy(std::string_view bytes);

// The length of the well-formed character at the start of `bytes`; 0 when it is ill-formed or
// cut short (or `bytes` is empty).
std::size_t utf8_char_length(std::string_view bytes);

// utf8_lossy for a byte stream cut at arbitrary points: only an unfinished character at the very
// end of a piece waits for the next piece, so that a bad byte never holds back what follows.
class Utf8StreamDecoder {
public:
    // The text of `bytes`, after whatever the previous piece left unfinished.
    std::string decode(std::string_view bytes);
    // The bytes of an unfinished character waiting for the next piece (at most three).
    const std::string& carry() const { return carry_; }

private:
    std::string carry_;
};

// The Unicode White_Space property.
bool is_unicode_space(char32_t c);

// Drops code points with the Unicode White_Space property from both ends. Bytes that are not
// well-formed UTF-8 count as non-space and stop the trim.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace zeph
