#include "mux/daemon/session/ring.h"

#include <algorithm>
#include <cstring>

namespace zeph::mux {

ScrollbackRing::ScrollbackRing() : storage_(SCROLLBACK_INITIAL_CAPACITY, '\0') {}

void ScrollbackRing::grow_to(std::size_t capacity) {
    std::string bigger(capacity, '\0');
    auto [first, second] = stretches();
    std::memcpy(bigger.data(), first.data(), first.size());
    std::memcpy(bigger.data() + first.size(), second.data(), second.size());
    storage_ = std::move(bigger);
    start_ = 0;
}

void ScrollbackRing::append(std::string_view chunk) {
    appended_ += chunk.size();
    if (chunk.size() >= SCROLLBACK_LIMIT) {
        if (storage_.size() < SCROLLBACK_LIMIT) storage_.assign(SCROLLBACK_LIMIT, '\0');
        std::memcpy(storage_.data(), chunk.data() + (chunk.size() - SCROLLBACK_LIMIT), SCROLLBACK_LIMIT);
        start_ = 0;
        size_ = SCROLLBACK_LIMIT;
        return;
    }
    const std::size_t wanted = size_ + chunk.size();
    if (wanted > storage_.size() && storage_.size() < SCROLLBACK_LIMIT)
        grow_to(std::min(SCROLLBACK_LIMIT, std::max(storage_.size() * 2, wanted)));
    const std::size_t capacity = storage_.size();
    if (wanted > capacity) {
        const std::size_t drop = wanted - capacity;
        start_ = (start_ + drop) % capacity;
        size_ -= drop;
    }
    const std::size_t end = (start_ + size_) % capacity;
    const std::size_t head = std::min(chunk.size(), capacity - end);
    std::memcpy(storage_.data() + end, chunk.data(), head);
    std::memcpy(storage_.data(), chunk.data() + head, chunk.size() - head);
    size_ += chunk.size();
}

std::pair<std::string_view, std::string_view> ScrollbackRing::stretches() const {
    std::string_view all(storage_);
    const std::size_t first = std::min(size_, storage_.size() - start_);
    return {all.substr(start_, first), all.substr(0, size_ - first)};
}

std::string ScrollbackRing::copy() const {
    auto [first, second] = stretches();
    std::string out;
    out.reserve(size_);
    out.append(first);
    out.append(second);
    return out;
}

}  // namespace zeph::mux
