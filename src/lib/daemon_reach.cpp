#include "lib/daemon_reach.h"

#include <chrono>
#include <system_error>

#include "mux/pipe/pipe.h"
#include "platform/platform.h"
#include "support/log.h"

namespace zeph::desktop {
namespace {

using namespace std::chrono_literals;

Expected<void> spawn_daemon() {
    auto not_found = [] { return fail(ErrorKind::NotFound, "zeph-mux binary not found next to the current executable"); };
    auto exe = platform::current_executable();
    if (!exe || !exe->has_parent_path()) return not_found();
    const auto daemon = exe->parent_path() / "zeph-mux";
    std::error_code ec;
    if (!std::filesystem::exists(daemon, ec)) return not_found();
    // A daemon that was only slow to answer ends the newcomer by its single-instance rule.
    platform::ProcessSpec spec;
    spec.program = daemon;
    spec.args = {"daemon"};
    if (auto started = platform::spawn_detached(spec); !started) return started;
    log_outf("[mux] spawned daemon: {}", daemon.string());
    return {};
}

}  // namespace

boost::asio::awaitable<Expected<mux::Connection>> reach_daemon() {
    auto first = co_await mux::connect_pipe(300ms);
    if (first) co_return first;
    if (auto spawned = spawn_daemon(); !spawned) co_return fail(std::move(spawned).error());
    co_return co_await mux::connect_pipe(8s);
}

}  // namespace zeph::desktop
