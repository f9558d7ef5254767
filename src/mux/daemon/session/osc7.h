// Working-folder reports in terminal output: ESC "]7;" value, ended by BEL or ESC "\". Pure
// functions; the output reader decides what to do with the folder they find.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zeph::mux {

// The folder of the chunk's last well-formed report, or nothing. Each chunk stands alone: a
// report cut by a read boundary is not seen, and an ESC inside a value that does not start the
// terminator ends the search. Values that are not UTF-8, or blank, are skipped.
std::optional<std::string> scan_osc7(std::string_view chunk);

// A report's value as a folder: trimmed; a "file://host/path" URL becomes its percent-decoded
// path (the host dropped, invalid UTF-8 replaced); anything else is kept as it is.
std::string parse_osc7_path(std::string_view value);

// A working folder as the session list shows it: the path part of a "file://host/path" text,
// anything else unchanged. It neither trims nor decodes.
std::string display_cwd(std::string_view text);

}  // namespace zeph::mux
