#include "mux/cli/texts.h"

#include "mux/cli/console.h"

namespace zeph::mux::cli {

const std::string_view BANNER_ART =
    "\x1b[32m\n"
    "  ### ### ##  # #     #   # # # # #\n"
    "    # #   # # # #     ## ## # # # #\n"
    "   #  ##  ##  ### ### # # # # #  #\n"
    "  #   #   #   # #     #   # # # # #\n"
    "  ### ### #   # #     #   # ### # #\n"
    "\x1b[0m\n";

const std::string_view BANNER_TITLE = "  \x1b[1mzeph-mux\x1b[0m v" ZEPH_VERSION
                                      "  \x1b[90m\u00b7 ZephForge Session Multiplexer\x1b[0m\n\n";

const std::string_view USAGE_TEXT =
    "Usage: zeph-mux <tool> [--cwd <dir>] [--auto-approve]\n"
    "\n"
    "  Start an AI coding session. Tools: claude, codex, copilot, gemini\n"
    "\n"
    "Examples:\n"
    "  zeph-mux claude                         Start Claude in current directory\n"
    "  zeph-mux claude --cwd ~/work/my-app     Start Claude in a specific directory\n"
    "  zeph-mux claude --auto-approve          Auto-accept permission prompts\n"
    "  zeph-mux codex --cwd ~/work/my-app      Start Codex\n"
    "\n"
    "Other commands:\n"
    "  zeph-mux new <id> [--tool-id <tool>]    Create a named session\n"
    "  zeph-mux attach <name>                  Reattach to a session\n"
    "  zeph-mux ls [--format json]             List all sessions\n"
    "  zeph-mux kill <name>                    Terminate a session\n"
    "  zeph-mux killall                        Terminate all sessions\n"
    "  zeph-mux version                        Print the version\n"
    "\n"
    "Detach: press Escape twice (or Ctrl-B then D) while attached\n";

const std::string_view VERSION_LINE = "zeph-mux " ZEPH_VERSION "\n";

void print_banner() {
    write_stderr(BANNER_ART);
    write_stderr(BANNER_TITLE);
}

void print_usage() {
    print_banner();
    write_stdout(USAGE_TEXT);
}

}  // namespace zeph::mux::cli
