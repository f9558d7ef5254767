#include "mux/daemon/session/flags.h"

namespace zeph::mux {

void Flag::set() {
    {
        std::lock_guard lock(mutex_);
        set_.store(true);
    }
    changed_.notify_all();
}

bool Flag::wait_for(std::chrono::milliseconds period) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, period, [&] { return set_.load(); });
    return set_.load();
}

}  // namespace zeph::mux
