// Reaches the daemon the way every program does, from wherever this file was copied to, and
// says how that went: "connected <daemon's name>" or "error <message>", and how long it took.
#include <chrono>
#include <cstdio>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "mux/client/client.h"
#include "platform/platform.h"

int main() {
    zeph::platform::ignore_sigpipe();
    boost::asio::io_context io;
    const auto start = std::chrono::steady_clock::now();
    int code = 1;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            auto connection = co_await zeph::mux::ensure_daemon();
            if (!connection) {
                std::printf("error %s\n", connection.error().message.c_str());
                co_return;
            }
            auto hello = co_await zeph::mux::hello_handshake(*connection, "probe");
            if (!hello) {
                std::printf("error %s\n", hello.error().message.c_str());
                co_return;
            }
            std::printf("connected %s\n", hello->client.c_str());
            code = 0;
        },
        boost::asio::detached);
    io.run();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("took %lld ms\n", static_cast<long long>(ms.count()));
    return code;
}
