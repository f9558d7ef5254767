// The entry of zeph-mux: classifies the first word, runs its verb and gives the exit code
// (0 success, 1 a failed verb, 2 a usage error). The daemon verb is handed in, so that the
// command line does not depend on the daemon's code.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zeph::mux::cli {

using DaemonVerb = std::function<int()>;

int mux_main(const std::vector<std::string>& args, const DaemonVerb& daemon_verb);

}  // namespace zeph::mux::cli
