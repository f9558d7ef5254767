// Blocking work (a tool run to its end, a folder listing) from a coroutine without holding a
// worker of the runtime: it runs on a thread of its own and the coroutine resumes with its result.
#pragma once

#include <memory>
#include <thread>
#include <type_traits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zeph::webcam::build {

template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> off_runtime(F work) {
    using R = std::invoke_result_t<F>;
    using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::shared_ptr<R>)>;
    auto channel = std::make_shared<Channel>(co_await boost::asio::this_coro::executor, 1);
    std::thread([channel, work = std::move(work)]() mutable {
        channel->try_send(boost::system::error_code{}, std::make_shared<R>(work()));
    }).detach();
    auto [ec, result] = co_await channel->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return std::move(*result);
}

}  // namespace zeph::webcam::build
