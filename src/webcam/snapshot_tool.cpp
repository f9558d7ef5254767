#include "webcam/snapshot_tool.h"

namespace zeph::webcam {

// Until the snapshot tool is built, the deployed script says so and ends, so that the assistant
// reports a clear reason instead of a missing file.
const std::string_view kSnapshotToolScript =
    "#!/usr/bin/env node\n"
    "process.stderr.write('ZephForge snapshot tool: not available in this build\\n');\n"
    "process.exit(1);\n";

}  // namespace zeph::webcam
