// The asynchronous runtime for command bodies and background tasks: one io_context served by
// a few worker threads, alive until the application object goes away.
#pragma once

#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace zeph::framework {

class Runtime {
public:
    explicit Runtime(unsigned threads = 0);  // 0: one per core, at least two
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& context() { return context_; }
    boost::asio::io_context::executor_type executor() { return context_.get_executor(); }

private:
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::vector<std::thread> workers_;
};

}  // namespace zeph::framework
