#include "mux/daemon/scrollback/store_locks.h"

namespace zeph::store {

StoreLock::StoreLock(StoreLock&& other) noexcept : owner_(other.owner_), entry_(other.entry_), name_(std::move(other.name_)) {
    other.owner_ = nullptr;
    other.entry_ = nullptr;
}

StoreLock::~StoreLock() {
    if (owner_) owner_->release(name_, entry_);
}

StoreLock StoreLocks::lock(std::string_view name) {
    std::string key(name);
    StoreLock::Entry* entry;
    {
        std::lock_guard registry(mutex_);
        auto& slot = entries_[key];
        if (!slot) slot = std::make_unique<StoreLock::Entry>();
        ++slot->users;  // counted before waiting, so the entry cannot vanish under a waiter
        entry = slot.get();
    }
    entry->mutex.lock();
    return StoreLock(this, entry, std::move(key));
}

void StoreLocks::release(const std::string& name, StoreLock::Entry* entry) {
    entry->mutex.unlock();
    std::lock_guard registry(mutex_);
    if (--entry->users == 0) entries_.erase(name);
}

std::size_t StoreLocks::active_names() const {
    std::lock_guard registry(mutex_);
    return entries_.size();
}

}  // namespace zeph::store
