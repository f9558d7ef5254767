// The lines of a .env.local file as pure functions over text: classified on read, written back
// line by line, every line that is not an entry kept as it was.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zeph::env_vault {

struct EnvLine {
    enum class Kind { Blank, Active, Disabled, Other };
    Kind kind = Kind::Other;
    std::string key;    // Active and Disabled
    std::string value;  // Active and Disabled, quotes removed
    std::string raw;    // Blank and Other: the line as read, without its line ending

    bool is_entry() const { return kind == Kind::Active || kind == Kind::Disabled; }
};

struct EnvAssignment {
    std::string key;
    std::string value;
};

// Non-empty, and only letters, numbers (Alphabetic, Nd, Nl, No) and "_".
bool is_env_key(std::string_view key);
// An already trimmed "KEY=value"; false when it is none.
bool parse_env_assignment(std::string_view trimmed, EnvAssignment& out);
EnvLine next_env_line(std::string_view line);
// Split at LF (a CR before it dropped); no line after a final LF.
std::vector<EnvLine> parse_env_text(std::string_view text);

std::string escape_env_quotes(std::string_view value);
std::string format_env_line(const EnvLine& line);
// The lines joined with LF and one LF at the end; no lines give a single LF.
std::string format_env_text(const std::vector<EnvLine>& lines);

// The changes, on the lines in memory. Keys match byte for byte.
struct EnvKeyInfo {
    std::string key;
    bool has_value = false;
    bool active = false;
};
std::vector<EnvKeyInfo> list_env_keys(const std::vector<EnvLine>& lines);
const EnvLine* find_env_entry(const std::vector<EnvLine>& lines, std::string_view key);
// The first entry of the key takes the value (and is switched on); none: a new line at the end.
void set_env_entry(std::vector<EnvLine>& lines, std::string_view key, std::string_view value);
// Every entry of the key goes.
void delete_env_entries(std::vector<EnvLine>& lines, std::string_view key);
// The first entry of the key in the other state is switched.
void toggle_env_entry(std::vector<EnvLine>& lines, std::string_view key, bool active);

}  // namespace zeph::env_vault
