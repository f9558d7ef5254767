// Runs one coroutine to its end on the given io_context and gives its result. A coroutine
// made by calling a lambda may capture by reference: it ends before the full expression does.
#pragma once

#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace zeph::test {

template <class T>
T run_sync(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
    std::optional<T> out;
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(task)); }, boost::asio::detached);
    io.restart();
    io.run();
    return std::move(*out);
}

inline void run_sync(boost::asio::io_context& io, boost::asio::awaitable<void> task) {
    boost::asio::co_spawn(io, std::move(task), boost::asio::detached);
    io.restart();
    io.run();
}

}  // namespace zeph::test
