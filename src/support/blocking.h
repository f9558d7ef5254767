// Work that may block (the daemon's session creation and store reads and writes, the desktop
// commands' HTTP exchanges and browser runs, the build's tool runs) runs on a pool of its own, so
// that no thread of a runtime waits on it; the awaiting task resumes on its own executor afterwards.
//
// The desktop program has two such pools, each with a fixed number of threads; work past that
// waits in its pool's queue, in order, and is never refused. (The daemon, a program of its own,
// keeps one that it joins at its end and hands to the first form below.) Short work (an HTTP exchange, a device or
// window listing, a local git query, a password hash) goes to run_blocking(work). Work that lasts
// as long as another program or a person takes (a build tool's install run, a push, a browser
// run, a screen clip) goes to run_long_blocking(work), so that however much of it there is, short
// work still finds its threads. A job never waits for another job of its own pool: with every
// thread taken by such waiters, the awaited job would never start.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zeph {

// Where blocking work goes: an executor of a thread pool.
using BlockingExecutor = boost::asio::any_io_executor;

inline constexpr std::size_t kBlockingThreads = 8;
inline constexpr std::size_t kLongBlockingThreads = 4;

// The program's pools, made on first use and never joined: the program may end while a job
// still runs on one.
BlockingExecutor blocking_executor();
BlockingExecutor long_blocking_executor();

namespace detail {
template <class R>
struct BlockingSignature {
    using type = void(R);
};
template <>
struct BlockingSignature<void> {
    using type = void();
};
}  // namespace detail

// Runs `work` (which must not throw) on `pool` and gives its result. Make `work` a named local
// before the co_await: g++ 12 miscompiles a closure holding a std::string that is built inside
// a co_await expression.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(BlockingExecutor pool, F work) {
    using R = std::invoke_result_t<F&>;
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, typename detail::BlockingSignature<R>::type>(
        [pool = std::move(pool)](auto handler, F job) {
            // Keeps the awaiting task's executor alive until the result is back on it.
            auto guard = boost::asio::make_work_guard(handler);
            boost::asio::post(pool, [job = std::move(job), handler = std::move(handler), guard = std::move(guard)]() mutable {
                // Once the result is posted the awaiting side may finish and its context be gone,
                // so nothing here may touch that context afterwards: the guard goes along and is
                // dropped over there, and this thread keeps only an untracked executor.
                auto home = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                                boost::asio::execution::outstanding_work.untracked);
                if constexpr (std::is_void_v<R>) {
                    job();
                    boost::asio::post(home, [handler = std::move(handler), guard = std::move(guard)]() mutable {
                        guard.reset();
                        std::move(handler)();
                    });
                } else {
                    auto result = job();
                    boost::asio::post(
                        home, [handler = std::move(handler), guard = std::move(guard), result = std::move(result)]() mutable {
                            guard.reset();
                            std::move(handler)(std::move(result));
                        });
                }
            });
        },
        boost::asio::use_awaitable, std::move(work));
}

// `work` on the pool for short work.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(F work) {
    return run_blocking(blocking_executor(), std::move(work));
}

// `work` on the pool for work that may last as long as another program or a person takes.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_long_blocking(F work) {
    return run_blocking(long_blocking_executor(), std::move(work));
}

}  // namespace zeph
