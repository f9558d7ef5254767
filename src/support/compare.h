// Comparison of secrets in time that depends only on their length, not on where they differ.
#pragma once

#include <string_view>

namespace zeph {

inline bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace zeph
