// zephforge-desktop: the window program. It reads no command line.
#include "lib/run.h"
#include "platform/platform.h"

int main() {
    zeph::platform::ignore_sigpipe();
    zeph::desktop::run_app();
}
