#include "lib/daemon_reach.h"

#include <system_error>

#include "platform/platform.h"
#include "support/log.h"

namespace zeph::desktop {

Expected<void> reach_daemon() {
    auto not_found = [] { return fail(ErrorKind::NotFound, "zeph-mux binary not found next to the current executable"); };
    auto exe = platform::current_executable();
    if (!exe || !exe->has_parent_path()) return not_found();
    const auto daemon = exe->parent_path() / "zeph-mux";
    std::error_code ec;
    if (!std::filesystem::exists(daemon, ec)) return not_found();
    if (auto started = platform::spawn_detached(platform::ProcessSpec{daemon, {"daemon"}, std::nullopt, std::nullopt});
        !started)
        return started;
    log_outf("[mux] spawned daemon: {}", daemon.string());
    return {};
}

}  // namespace zeph::desktop
