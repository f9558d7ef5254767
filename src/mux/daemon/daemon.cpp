#include "mux/daemon/daemon.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mux/daemon/connection/connection.h"
#include "mux/daemon/scrollback/store.h"
#include "mux/daemon/session/reader.h"
#include "mux/daemon/single_instance.h"
#include "mux/pipe/pipe.h"
#include "platform/platform.h"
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

// Deletes what kills owed to the store, once per round of saves, on the pool for blocking work.
asio::awaitable<void> retry_removals(std::shared_ptr<DaemonState> state, BlockingExecutor blocking) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_after(SCROLLBACK_SAVE_PERIOD);
        auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        bool owed;
        {
            std::lock_guard lock(state->removals_lock);
            owed = !state->removals_owed.empty();
        }
        if (owed) asio::post(blocking, [state] { retry_owed_removals(*state); });
    }
}

// Output queued for clients that fell behind comes in many small buffers; once they are freed
// the allocator keeps the memory, so after a flood to slow clients the daemon would stay at its
// peak. When that much was let go since the last look, the free memory goes back to the system,
// on the blocking pool.
constexpr std::size_t GIVE_BACK_AFTER_BYTES = 8 * 1024 * 1024;
constexpr std::chrono::seconds GIVE_BACK_PERIOD{1};

asio::awaitable<void> give_back_memory(BlockingExecutor blocking) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    std::size_t released = 0;
    for (;;) {
        timer.expires_after(GIVE_BACK_PERIOD);
        auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        released += take_released_output_bytes();
        if (released < GIVE_BACK_AFTER_BYTES) continue;
        released = 0;
        asio::post(blocking, [] { platform::return_free_memory(); });
    }
}

// How often the daemon checks that clients still find its socket.
constexpr std::chrono::seconds SOCKET_CHECK_PERIOD{2};

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Gives each client of `server` a task of its own on the runtime, until the server is closed
// (success) or waiting fails (that error). The runtime has one thread, which serializes the
// task's handlers already: a strand would only add a queue to every key and every echo.
asio::awaitable<Expected<void>> accept_loop(std::shared_ptr<PipeServer> server, asio::any_io_executor tasks,
                                            std::shared_ptr<DaemonState> state, BlockingExecutor blocking) {
    for (;;) {
        auto connection = co_await server->accept();
        if (!connection && !server->is_open()) co_return Expected<void>();
        if (!connection) co_return fail(std::move(connection).error());
        asio::co_spawn(tasks, connection_task(std::move(*connection), state, blocking), asio::detached);
    }
}

// The daemon lives long and takes bursts: many clients at once, and frames of up to 8 MiB.
void prepare_process_for_load() {
    // Each client and session holds descriptors; the soft limit is often far below the hard one.
    if (auto limit = platform::raise_open_files_limit(); !limit)
        log_errf("[daemon] cannot raise the open files limit: {}", limit.error().message);
#ifdef __GLIBC__
    // A fixed threshold keeps large buffers in their own mappings, handed back when freed; the
    // allocator would otherwise raise it after the first large free and keep such memory.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

// Keeps the daemon where its clients look: when its socket has gone (the runtime folder is
// removed at logout) or the folder rule points elsewhere now (that folder has appeared), it
// listens again at the place the rule gives, and only then lets the old socket go. Runs on the
// strand of the accept loops, which `start` starts.
asio::awaitable<void> keep_in_place(std::shared_ptr<PipeServer>& current,
                                    std::function<void(std::shared_ptr<PipeServer>)> start) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor);
    bool said = false;
    for (;;) {
        timer.expires_after(SOCKET_CHECK_PERIOD);
        auto [ec] = co_await timer.async_wait(use_tuple);
        if (ec) co_return;
        if (current->in_place()) continue;
        auto made = create_first_pipe_server(executor);
        if (!made) {
            if (!said) log_errf("[daemon] cannot listen again on {}: {}", pipe_name(), made.error().message);
            said = true;
            continue;
        }
        said = false;
        auto old = std::exchange(current, std::make_shared<PipeServer>(std::move(*made)));
        old->close();
        log_outf("[daemon] listening on {}", current->path());
        start(current);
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
    prepare_process_for_load();

    // One runtime thread, as in any event-loop relay: its handlers never block (blocking work
    // goes to the pool), and every further thread adds a hand-off between threads to each key
    // and each echo.
    asio::io_context io(1);
    auto work = asio::make_work_guard(io);
    std::optional<asio::thread_pool> blocking;
    try {
        blocking.emplace(std::max(MIN_BLOCKING_THREADS, std::thread::hardware_concurrency()));
    } catch (const std::system_error& e) {
        log_errf("[zeph-mux] cannot build the daemon's runtime: {}", e.what());
        return 1;
    }

    std::shared_ptr<PipeServer> server;
    if (auto made = create_first_pipe_server(io.get_executor())) {
        server = std::make_shared<PipeServer>(std::move(*made));
    } else {
        log_errf("[zeph-mux] daemon exited with error: {}", made.error().message);
        return 1;
    }
    // A second daemon on the same store (one that another socket folder hid from the first)
    // would save over the first one's sessions and delete them on kill.
    auto store_lock = store::claim_store();
    if (!store_lock && store_lock.error().is(ErrorKind::WouldBlock)) {
        log_errf("[zeph-mux] another daemon already uses the session store {}, exiting",
                 store::sessions_dir().value_or(platform::fs::path()).string());
        server->close();
        return 0;
    }
    if (store_lock) store::remove_leftover_temp_files();
    else if (store::sessions_dir())
        log_errf("[daemon] cannot lock the session store: {}", store_lock.error().message);
    // Only now, holding both locks: a daemon that lost never writes over the winner's id.
    write_pid_file();
    log_outf("[daemon] listening on {}", server_pipe_name());

    auto state = new_daemon_state(OutputRuntime{io.get_executor(), blocking->get_executor()});
    std::optional<Expected<void>> outcome;
    bool stopped = false;
    asio::signal_set stop_signals(io, SIGTERM, SIGINT);
    stop_signals.async_wait([&](const boost::system::error_code& ec, int) {
        if (ec) return;
        stopped = true;
        io.stop();
    });
    // The accept loops and the socket's keeper share one strand, so that a socket is never
    // closed while its loop uses it.
    auto listening = asio::make_strand(io);
    std::function<void(std::shared_ptr<PipeServer>)> start_accepting = [&](std::shared_ptr<PipeServer> listener) {
        asio::co_spawn(listening, accept_loop(std::move(listener), io.get_executor(), state, blocking->get_executor()),
                       [&](std::exception_ptr thrown, Expected<void> result) {
                           if (!thrown && result) return;  // replaced by a new socket
                           outcome = thrown ? Expected<void>(fail(ErrorKind::Other, "the daemon's main loop failed"))
                                            : std::move(result);
                           io.stop();
                       });
    };
    start_accepting(server);
    asio::co_spawn(listening, keep_in_place(server, start_accepting), asio::detached);
    asio::co_spawn(io, retry_removals(state, blocking->get_executor()), asio::detached);
    asio::co_spawn(io, give_back_memory(blocking->get_executor()), asio::detached);
    work.reset();
    io.run();

    if (stopped) {
        // The last output of every session is kept, then nothing of this daemon is left for
        // the next one to find.
        save_all_sessions(*state);
        end_all_sessions(*state);
        server->close();
        remove_pid_file();
        return finish(0, *state);
    }
    log_errf("[zeph-mux] daemon exited with error: {}",
             outcome && !*outcome ? outcome->error().message : std::string("the daemon's main loop ended"));
    return finish(1, *state);
}

}  // namespace zeph::mux
