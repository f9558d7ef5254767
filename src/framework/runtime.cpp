#include "framework/runtime.h"

#include <algorithm>

namespace zeph::framework {

Runtime::Runtime(unsigned threads) : guard_(boost::asio::make_work_guard(context_)) {
    if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { context_.run(); });
}

Runtime::~Runtime() {
    guard_.reset();
    context_.stop();
    for (auto& t : workers_) t.join();
}

}  // namespace zeph::framework
