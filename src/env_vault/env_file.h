// The lines of a .env.local file as pure functions over text. An entry is read as the common
// dotenv readers read it (quoted values with a comment after them, quoted values over several
// lines), and every line a change does not touch is written back exactly as it was read; only
// line ends become LF.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/expected.h"

namespace zeph::env_vault {

struct EnvLine {
    enum class Kind { Blank, Active, Disabled, Other };
    Kind kind = Kind::Other;
    std::string key;    // Active and Disabled
    std::string value;  // Active and Disabled, as a dotenv reader gives it
    // What is written: the text as read, without its line end (physical lines of a quoted value
    // joined by LF), or the text a change made.
    std::string raw;

    bool is_entry() const { return kind == Kind::Active || kind == Kind::Disabled; }
    bool operator==(const EnvLine&) const = default;
};

// Non-empty, and only letters, numbers (Alphabetic, Nd, Nl, No) and "_".
bool is_env_key(std::string_view key);

// Split at LF (a CR before it dropped); no line after a final LF. A value that opens a quote
// and closes it on a later line makes one line of all of them.
std::vector<EnvLine> parse_env_text(std::string_view text);

// The lines' texts joined with LF and one LF at the end; no lines give a single LF.
std::string format_env_text(const std::vector<EnvLine>& lines);

// The line that sets `key` to `value` so that it reads back the same: bare, else in single
// quotes, else an error saying why it cannot be written.
Expected<std::string> format_env_entry(std::string_view key, std::string_view value);

// The changes, on the lines in memory. Keys match byte for byte; only the lines a change names
// are rewritten, and a change that would make the file read differently anywhere else is
// refused with a message (the lines stay as they were).
struct EnvKeyInfo {
    std::string key;
    bool has_value = false;
    bool active = false;
};
std::vector<EnvKeyInfo> list_env_keys(const std::vector<EnvLine>& lines);
const EnvLine* find_env_entry(const std::vector<EnvLine>& lines, std::string_view key);
// The first entry of the key takes the value (and is switched on); none: a new line at the end.
Expected<void> set_env_entry(std::vector<EnvLine>& lines, std::string_view key, std::string_view value);
// Every entry of the key goes.
Expected<void> delete_env_entries(std::vector<EnvLine>& lines, std::string_view key);
// The first entry of the key in the other state is switched: "# " before its text, or its "#"
// taken away.
Expected<void> toggle_env_entry(std::vector<EnvLine>& lines, std::string_view key, bool active);

}  // namespace zeph::env_vault
