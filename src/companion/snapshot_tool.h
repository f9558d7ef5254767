// The snapshot tool script that the server deploys as ~/.pellu-webcam/mcp-server.js for the
// assistant, held as text.
#pragma once

#include <string_view>

namespace zeph::webcam {

extern const std::string_view kSnapshotToolScript;

}  // namespace zeph::webcam
