// What the daemon gives its sessions' output, for tests that make sessions without a daemon: a
// runtime of one thread, running from construction to destruction, and a pool for store writes.
#pragma once

#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "mux/daemon/session/session.h"

namespace zeph::test {

class SessionRuntime {
public:
    SessionRuntime() : runner_([this] { io_.run(); }) {}
    SessionRuntime(const SessionRuntime&) = delete;
    SessionRuntime& operator=(const SessionRuntime&) = delete;
    ~SessionRuntime() {
        work_.reset();
        io_.stop();
        runner_.join();
        pool_.join();
    }

    mux::OutputRuntime output() { return {io_.get_executor(), pool_.get_executor()}; }

private:
    boost::asio::io_context io_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
    boost::asio::thread_pool pool_{2};
    std::thread runner_;
};

}  // namespace zeph::test
