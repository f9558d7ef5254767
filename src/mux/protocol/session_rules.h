// What a session may be named and titled: the one rule for everything that names a session (the
// daemon, the desktop's terminals, the companion's routes) and for the store that keeps it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/expected.h"

namespace zeph::mux {

// 1 to 120 ASCII letters, digits, "-" or "_".
bool is_session_name(std::string_view name);

// Whether the store can keep a session of this name. The error (`InvalidInput`) says what is
// wrong and which characters are allowed.
Expected<void> check_session_name(std::string_view name);

// The longest session title taken, stored and listed, in bytes.
inline constexpr std::size_t MAX_TITLE_BYTES = 1024;
// `InvalidInput` "title too long: {} bytes, the limit is 1024" for a longer title; no title is
// fine.
Expected<void> check_title(const std::optional<std::string>& title);
// The title cut to MAX_TITLE_BYTES at a character boundary, for titles stored before the limit.
std::string cut_title(std::string title);

}  // namespace zeph::mux
