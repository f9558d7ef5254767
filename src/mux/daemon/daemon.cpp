#include "mux/daemon/daemon.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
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
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>

#include "mux/daemon/connection/connection.h"
#include "mux/daemon/scrollback/store.h"
#include "mux/daemon/single_instance.h"
#include "mux/pipe/pipe.h"
#include "support/log.h"

namespace zeph::mux {
namespace {

namespace asio = boost::asio;

// Blocking work is mostly typing into sessions, which can wait on a program that does not read;
// a few spare threads keep creation and the list going meanwhile.
constexpr unsigned MIN_BLOCKING_THREADS = 8;

asio::awaitable<void> connection_task(Connection connection, std::shared_ptr<DaemonState> state, BlockingExecutor blocking) {
    auto served = co_await handle_connection(std::move(connection), std::move(state), std::move(blocking));
    if (!served) log_errf("[daemon] connection handler error: {}", served.error().message);
}

// Gives each client of the pipe a task on a strand of its own. Returns only with the error
// that stopped it.
asio::awaitable<Expected<void>> accept_loop(PipeServer& server, std::shared_ptr<DaemonState> state,
                                            BlockingExecutor blocking) {
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
        auto connection = co_await server.accept();
        if (!connection) co_return fail(std::move(connection).error());
        asio::co_spawn(asio::make_strand(executor), connection_task(std::move(*connection), state, blocking),
                       asio::detached);
    }
}

// The exit code, once the runtime has stopped. Sessions' threads may still feed channels of
// that runtime, so with sessions the process ends here without running destructors; the
// sessions end with it.
int finish(int code, DaemonState& state) {
    if (snapshot_sessions(state).empty()) return code;
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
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
    const auto stop_workers = [&] {
        io.stop();
        for (auto& worker : workers) worker.join();
        workers.clear();
    };
    try {
        blocking.emplace(std::max(MIN_BLOCKING_THREADS, threads));
        for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&io] { io.run(); });
    } catch (const std::system_error& e) {
        log_errf("[zeph-mux] cannot build the daemon's runtime: {}", e.what());
        stop_workers();
        return 1;
    }

    std::optional<PipeServer> server;
    if (auto made = create_first_pipe_server(io.get_executor())) {
        server.emplace(std::move(*made));
    } else {
        log_errf("[zeph-mux] daemon exited with error: {}", made.error().message);
        stop_workers();
        return 1;
    }
    // A second daemon on the same store (one that another socket folder hid from the first)
    // would save over the first one's sessions and delete them on kill.
    auto store_lock = store::claim_store();
    if (!store_lock && store_lock.error().is(ErrorKind::WouldBlock)) {
        log_errf("[zeph-mux] another daemon already uses the session store {}, exiting",
                 store::sessions_dir().value_or(platform::fs::path()).string());
        server.reset();
        stop_workers();
        return 0;
    }
    if (!store_lock) log_errf("[daemon] cannot lock the session store: {}", store_lock.error().message);
    else store::remove_leftover_temp_files();
    // Only now, holding both locks: a daemon that lost never writes over the winner's id.
    write_pid_file();
    log_outf("[daemon] listening on {}", server_pipe_name());

    auto state = new_daemon_state();
    std::optional<Expected<void>> outcome;
    bool stopped = false;
    asio::signal_set stop_signals(io, SIGTERM, SIGINT);
    stop_signals.async_wait([&](const boost::system::error_code& ec, int) {
        if (ec) return;
        stopped = true;
        io.stop();
    });
    asio::co_spawn(io, accept_loop(*server, state, blocking->get_executor()),
                   [&](std::exception_ptr thrown, Expected<void> result) {
                       outcome = thrown ? Expected<void>(fail(ErrorKind::Other, "the daemon's main loop failed"))
                                        : std::move(result);
                       io.stop();
                   });
    work.reset();
    io.run();
    stop_workers();

    if (stopped) {
        // The last output of every session is kept, then nothing of this daemon is left for
        // the next one to find.
        save_all_sessions(*state);
        server.reset();
        remove_pid_file();
        return finish(0, *state);
    }
    log_errf("[zeph-mux] daemon exited with error: {}",
             outcome && !*outcome ? outcome->error().message : std::string("the daemon's main loop ended"));
    return finish(1, *state);
}

}  // namespace zeph::mux
