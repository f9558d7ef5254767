// Work that blocks (an HTTP exchange, a browser run) goes to a pool of its own, so that no
// worker of the runtime waits on it; the awaiting command resumes on its own executor.
#pragma once

#include <utility>

#include <boost/asio/thread_pool.hpp>

#include "support/blocking.h"

namespace zeph::commands {

inline boost::asio::thread_pool& blocking_pool() {
    // Never joined: the program may end while a capture still runs on it.
    static auto* pool = new boost::asio::thread_pool(8);
    return *pool;
}

template <class F>
auto run_blocking(F work) {
    return zeph::run_blocking(blocking_pool().get_executor(), std::move(work));
}

}  // namespace zeph::commands
