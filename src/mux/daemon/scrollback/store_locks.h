// One lock per session name for everything that writes a session's store folder, shared by the
// whole daemon. A name's entry exists only while someone holds or waits for it, so names that
// come and go (sessions, offline folders swept by kill-all) leave nothing behind.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zeph::store {

class StoreLocks;

// The held lock of one session name; the store's writers take it as proof. Released when
// dropped. Take no other lock while holding one: it is the innermost lock of the daemon.
class StoreLock {
public:
    StoreLock(StoreLock&& other) noexcept;
    StoreLock& operator=(StoreLock&&) = delete;
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    ~StoreLock();

    const std::string& name() const { return name_; }

private:
    friend class StoreLocks;
    struct Entry {
        std::mutex mutex;
        std::size_t users = 0;  // the holder and the waiters; guarded by the registry's mutex
    };
    StoreLock(StoreLocks* owner, Entry* entry, std::string name) : owner_(owner), entry_(entry), name_(std::move(name)) {}

    StoreLocks* owner_;
    Entry* entry_;
    std::string name_;
};

// Must outlive every StoreLock it hands out (the daemon keeps one for its whole life).
class StoreLocks {
public:
    StoreLocks() = default;
    StoreLocks(const StoreLocks&) = delete;
    StoreLocks& operator=(const StoreLocks&) = delete;

    // Blocks until the lock of `name` is free; any name will do, live, stored or neither.
    StoreLock lock(std::string_view name);

    // Names that are held or waited for right now.
    std::size_t active_names() const;

private:
    friend class StoreLock;
    void release(const std::string& name, StoreLock::Entry* entry);

    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::unique_ptr<StoreLock::Entry>> entries_;
};

}  // namespace zeph::store
