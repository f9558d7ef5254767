// UTF-8 as terminal output and process text need it: a validity test, a lossy decode that puts
// U+FFFD in place of each ill-formed stretch, and trimming of Unicode white space.
#pragma once

#include <string>
#include <string_view>

namespace zeph {

bool is_valid_utf8(std::string_view bytes);

// Each maximal ill-formed subpart becomes one U+FFFD (the Unicode-recommended substitution).
std::string utf8_lossy(std::string_view bytes);

// Drops code points with the Unicode White_Space property from both ends. Bytes that are not
// well-formed UTF-8 count as non-space and stop the trim.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace zeph
