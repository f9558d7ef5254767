// A session's recent output: a byte ring that keeps the newest SCROLLBACK_LIMIT bytes, oldest
// first. Pure data, no lock: the session guards it with its own `ring` lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace zeph::mux {

inline constexpr std::size_t SCROLLBACK_LIMIT = 2'097'152;
// Room made at creation; the storage grows with the output up to the limit.
inline constexpr std::size_t SCROLLBACK_INITIAL_CAPACITY = 262'144;

class ScrollbackRing {
public:
    ScrollbackRing();

    // Appends a chunk, first dropping the oldest bytes that would pass the limit; a chunk of
    // the limit or more leaves only its own last SCROLLBACK_LIMIT bytes.
    void append(std::string_view chunk);

    std::size_t size() const { return size_; }
    // Every byte appended since the ring was made, dropped ones included: a copy taken at one
    // count holds all the output up to it.
    std::uint64_t appended() const { return appended_; }
    bool empty() const { return size_ == 0; }

    // The content oldest first, as the stretch up to the end of the storage and the stretch
    // that wrapped to its start (empty when nothing wrapped). Valid until the next append.
    std::pair<std::string_view, std::string_view> stretches() const;
    // The content oldest first in one buffer.
    std::string copy() const;

private:
    void grow_to(std::size_t capacity);

    std::string storage_;    // its size is the ring's capacity
    std::size_t start_ = 0;  // index of the oldest byte
    std::size_t size_ = 0;
    std::uint64_t appended_ = 0;
};

}  // namespace zeph::mux
