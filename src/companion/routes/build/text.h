// The build pipeline's pure text rules: what it reads from the tools' output (schemes, device
// identifiers, device lines), which output lines are noise, how its own lines are coloured and
// quoted, and the checks on what a request hands to the tools. No effects.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeph::webcam::build {

// A build line in colour: ESC "[<code>m" text ESC "[0m".
std::string yellow(std::string_view text);
std::string red(std::string_view text);
std::string green(std::string_view text);
std::string cyan(std::string_view text);

// The pieces between line feeds, one carriage return before a line feed dropped; a last piece
// without a line feed counts, an empty piece after a final line feed does not.
std::vector<std::string_view> output_lines(std::string_view text);

// The first `count` characters (not bytes) of UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count);

// The names of the "Schemes:" block of `xcodebuild -list` output, in order.
std::vector<std::string> parse_schemes(std::string_view output);

// The first 8-4-4-4-12 hexadecimal identifier among the line's words, letter case kept.
std::optional<std::string> extract_udid(std::string_view line);

// What a `devicectl list devices` line says of an iPhone.
enum class IphoneLine { NotIphone, Unavailable, Available, Other };
IphoneLine classify_iphone_line(std::string_view line);

// One line of `adb devices [-l]`: nothing for the header, server messages, blank lines and
// lines of fewer than two words.
struct AdbLine {
    std::string serial;
    std::string state;
    std::optional<std::string> model;    // "model:" word, "_" made spaces
    std::optional<std::string> product;  // "device:" word
};
std::optional<AdbLine> parse_adb_line(std::string_view line);

// Noise is withheld from the build stream. The Xcode rule keeps a flag across the lines of one
// stream (a "Resolved source packages:" block).
bool is_xcode_noise(std::string_view line, bool& in_block);
bool is_gradle_noise(std::string_view line);

// The identifier of the first comma-separated piece of a destination that begins with "id=".
std::optional<std::string> device_identifier(std::string_view destination);

// The scheme as one folder name of the derived-data path: "/" and "\" become "_", and "." or
// ".." (or nothing) become "_", so that it never leaves the cache folder.
std::string scheme_folder_name(std::string_view scheme);

// An Android package name, the only kind handed to the device's shell for a launch.
bool is_package_name(std::string_view name);

// The first key that some object of the JSON text has twice (nothing for invalid JSON).
std::optional<std::string> repeated_key(std::string_view json_text);

}  // namespace zeph::webcam::build
