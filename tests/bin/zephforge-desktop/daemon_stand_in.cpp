// Stands in for "zeph-mux daemon" beside a copy of the desktop program: listens on this user's
// pipe, notes its arguments, that it listens and each client in the file that ZEPH_STAND_IN_LOG
// names, and ends after a minute at the latest.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <unistd.h>

#include "mux/pipe/pipe.h"

namespace {

void note(const std::string& line) {
    const char* path = std::getenv("ZEPH_STAND_IN_LOG");
    if (path) std::ofstream(path, std::ios::app) << line << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::string args = "pid " + std::to_string(::getpid()) + " args";
    for (int i = 1; i < argc; ++i) args += std::string(" ") + argv[i];
    note(args);
    boost::asio::io_context io;
    auto server = zeph::mux::create_first_pipe_server(io.get_executor());
    if (!server) {
        note("refused: " + server.error().message);
        return 1;
    }
    note("listening");
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            for (;;) {
                auto client = co_await server->accept();
                if (!client) co_return;
                note("client");
            }
        },
        boost::asio::detached);
    io.run_for(std::chrono::minutes(1));
    return 0;
}
