// zephforge-desktop: the window program. It reads no command line.
#include "lib/run.h"
#include "platform/platform.h"
#include "support/startup_trace.h"

int main() {
    zeph::startup_trace::mark("process start");
    zeph::platform::ignore_sigpipe();
    zeph::desktop::run_app();
}
