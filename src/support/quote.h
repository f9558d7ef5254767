// Text as the log lines and error messages show a value that must be seen exactly: in double
// quotes, with backslash escapes for quotes, backslashes, control characters and bytes that are
// not UTF-8 ("a\"b\n\u{1b}\xFF"). Valid characters beyond ASCII are shown as they are.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zeph {

std::string debug_quoted(std::string_view text);

// The same for UTF-16 text; an unpaired surrogate shows as \u{d800}.
std::string debug_quoted(std::u16string_view text);

// Some("text") or None.
std::string optional_debug_quoted(const std::optional<std::string>& text);

}  // namespace zeph
