// zeph-mux: the session daemon and its command line in one program.
#include <string>
#include <vector>

#include "mux/cli/main.h"
#include "mux/daemon/daemon.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    zeph::platform::ignore_sigpipe();
    std::vector<std::string> args(argv, argv + argc);
    return zeph::mux::cli::mux_main(args, [] { return zeph::mux::daemon_main(); });
}
