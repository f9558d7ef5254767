// Work that may block (the daemon's session creation and store reads and writes, the desktop
// commands' HTTP exchanges and browser runs) runs on a pool of its own, so that no thread of a
// runtime waits on it; the awaiting task resumes on its own executor afterwards.
#pragma once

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

}  // namespace zeph
