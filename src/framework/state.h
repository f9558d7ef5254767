// Managed state: at most one value per type for the life of the application. Every command
// and hook that asks for a type borrows the same value; each type does its own locking.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace zeph::framework {

class StateStore {
public:
    // Registers a value of T; false, and the value dropped, when T already has one.
    template <class T, class... Args>
    bool manage(Args&&... args) {
        std::unique_lock lock(mutex_);
        auto [it, fresh] = values_.try_emplace(std::type_index(typeid(T)));
        if (!fresh) return false;
        it->second = std::make_shared<T>(std::forward<Args>(args)...);
        return true;
    }

    // The value of T, or nullptr when none was registered.
    template <class T>
    T* try_get() const {
        std::shared_lock lock(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace zeph::framework
