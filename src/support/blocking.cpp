#include "support/blocking.h"

#include <boost/asio/thread_pool.hpp>

namespace zeph {

BlockingExecutor blocking_executor() {
    static auto* pool = new boost::asio::thread_pool(kBlockingThreads);
    return pool->get_executor();
}

BlockingExecutor long_blocking_executor() {
    static auto* pool = new boost::asio::thread_pool(kLongBlockingThreads);
    return pool->get_executor();
}

}  // namespace zeph
