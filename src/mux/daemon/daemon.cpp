#include "mux/daemon/daemon.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>

#include "mux/daemon/connection/connection.h"
#include "mux/daemon/single_instance.h"
#include "mux/pipe/pipe.h"
#include "support/log.h"

namespace zeph::mux {
namespace {

namespace asio = boost::asio;

// Blocking work is creation, lookups that wait for a creation and the store; typing never waits
// here (each session has a writer thread of its own). Spare threads keep the list going meanwhile.
constexpr unsigned MIN_BLOCKING_THREADS = 8;

asio::awaitable<void> connection_task(Connection connection, std::shared_ptr<DaemonState> state, BlockingExecutor blocking) {
    auto served = co_await handle_connection(std::move(connection), std::move(state), std::move(blocking));
    if (!served) log_errf("[daemon] connection handler error: {}", served.error().message);
}

// Listens on the pipe and gives each client a task on a strand of its own. Returns only with
// the error that stopped it.
asio::awaitable<Expected<void>> run_daemon(std::shared_ptr<DaemonState> state, BlockingExecutor blocking) {
    auto executor = co_await asio::this_coro::executor;
    auto server = create_first_pipe_server(executor);
    if (!server) co_return fail(std::move(server).error());
    // Only now, holding the pipe's lock: a daemon that lost never writes over the winner's id.
    write_pid_file();
    log_outf("[daemon] listening on {}", server_pipe_name());
    for (;;) {
        auto connection = co_await server->accept();
        if (!connection) co_return fail(std::move(connection).error());
        asio::co_spawn(asio::make_strand(executor), connection_task(std::move(*connection), state, blocking),
                       asio::detached);
    }
}

}  // namespace

int daemon_main() {
    if (daemon_already_running()) {
        log_err("[zeph-mux] daemon already running, exiting");
        return 0;
    }

    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    asio::io_context io(static_cast<int>(threads));
    auto work = asio::make_work_guard(io);
    std::optional<asio::thread_pool> blocking;
    std::vector<std::thread> workers;
    try {
        blocking.emplace(std::max(MIN_BLOCKING_THREADS, threads));
        for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&io] { io.run(); });
    } catch (const std::system_error& e) {
        log_errf("[zeph-mux] cannot build the daemon's runtime: {}", e.what());
        io.stop();
        for (auto& worker : workers) worker.join();
        return 1;
    }

    auto state = new_daemon_state();
    std::optional<Expected<void>> outcome;
    asio::co_spawn(io, run_daemon(state, blocking->get_executor()), [&](std::exception_ptr thrown, Expected<void> result) {
        outcome = thrown ? Expected<void>(fail(ErrorKind::Other, "the daemon's main loop failed")) : std::move(result);
        io.stop();
    });
    work.reset();
    io.run();
    for (auto& worker : workers) worker.join();

    if (outcome && *outcome) return 0;
    log_errf("[zeph-mux] daemon exited with error: {}",
             outcome ? outcome->error().message : std::string("the daemon's main loop ended"));
    // Sessions' threads still feed channels of the runtime being torn down; they end with the
    // process, as the sessions do.
    if (!snapshot_sessions(*state).empty()) std::_Exit(1);
    return 1;
}

}  // namespace zeph::mux
