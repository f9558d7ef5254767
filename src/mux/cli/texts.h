// The fixed texts of the command line: banner, usage, version and the short usage lines.
#pragma once

#include <string_view>

namespace zeph::mux::cli {

// The banner goes to standard error in two writes: the coloured lettering, then the title line.
extern const std::string_view BANNER_ART;
extern const std::string_view BANNER_TITLE;
extern const std::string_view USAGE_TEXT;
extern const std::string_view VERSION_LINE;

inline constexpr std::string_view NEW_USAGE =
    "usage: zeph-mux new <id> [--cwd <dir>] [--tool-id <id>] [--title <label>] [-d] [--auto-approve]\n";
inline constexpr std::string_view KILL_USAGE = "usage: zeph-mux kill <name>\n";
inline constexpr std::string_view ATTACH_USAGE = "usage: zeph-mux attach <name>\n";
inline constexpr std::string_view UPDATE_USAGE = "usage: zeph-mux update <name> [--title <title>] [--tool-id <id>]\n";

void print_banner();
// Banner on standard error, then the usage text on standard output.
void print_usage();

}  // namespace zeph::mux::cli
