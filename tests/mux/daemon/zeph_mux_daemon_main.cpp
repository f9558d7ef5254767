// A program of the tests only: `zeph_mux_daemon_for_tests daemon` runs the daemon verb as the
// zeph-mux program does.
#include <cstdio>
#include <cstring>

#include "mux/daemon/daemon.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    zeph::platform::ignore_sigpipe();
    if (argc != 2 || std::strcmp(argv[1], "daemon") != 0) {
        std::fputs("usage: zeph_mux_daemon_for_tests daemon\n", stderr);
        return 2;
    }
    return zeph::mux::daemon_main();
}
