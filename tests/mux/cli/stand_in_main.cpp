// The command line without the daemon, for tests that bring their own scripted daemon.
#include <string>
#include <vector>

#include "mux/cli/console.h"
#include "mux/cli/main.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    zeph::platform::ignore_sigpipe();
    std::vector<std::string> args(argv, argv + argc);
    return zeph::mux::cli::mux_main(args, [] {
        zeph::mux::cli::write_stderr("zeph-mux: no daemon in this build\n");
        return 1;
    });
}
