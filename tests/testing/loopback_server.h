// A real HTTP server on a loopback port for a test's outside service, serving on a thread of
// its own from construction until it is dropped.
#pragma once

#include <string>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "testing/wait.h"

namespace zeph::test {

class LoopbackServer {
public:
    // Routes go on `server` before start().
    httplib::Server server;

    // Port 0: one the system picks; -1 after when the port cannot be had.
    void start(int port = 0) {
        port_ = port == 0 ? server.bind_to_any_port("127.0.0.1") : server.bind_to_port("127.0.0.1", port) ? port : -1;
        thread_ = std::thread([this] { server.listen_after_bind(); });
        // A stop() before the loop runs is ignored by the library and the join would wait
        // forever, so the server is running when start() returns.
        wait_until([this] { return server.is_running(); });
    }
    ~LoopbackServer() {
        server.stop();
        if (thread_.joinable()) thread_.join();
    }

    int port() const { return port_; }
    std::string base() const { return fmt::format("http://127.0.0.1:{}", port_); }

private:
    int port_ = -1;
    std::thread thread_;
};

}  // namespace zeph::test
