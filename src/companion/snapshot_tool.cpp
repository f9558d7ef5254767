#include "companion/snapshot_tool.h"

// The bundle built from mcp-screencapture/, taken into the program as it is: the assembler
// copies the file's bytes, so no escaping can change them.
__asm__(
    ".section .rodata\n"
    ".global zeph_snapshot_tool_begin\n"
    "zeph_snapshot_tool_begin:\n"
    ".incbin \"" ZEPH_SNAPSHOT_TOOL_JS
    "\"\n"
    ".global zeph_snapshot_tool_end\n"
    "zeph_snapshot_tool_end:\n"
    ".byte 0\n"
    ".previous\n");

extern "C" const char zeph_snapshot_tool_begin[];
extern "C" const char zeph_snapshot_tool_end[];

namespace zeph::webcam {

const std::string_view kSnapshotToolScript(zeph_snapshot_tool_begin,
                                           static_cast<std::size_t>(zeph_snapshot_tool_end - zeph_snapshot_tool_begin));

}  // namespace zeph::webcam
