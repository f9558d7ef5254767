// Any bytes, cut anywhere: the messages are the same as from one read, and nothing is lost.
#include <cstdint>
#include <cstdlib>

#include "browser/framing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t cut = data[0] % size;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    zeph::browser::NulFrameReader whole, split;
    auto once = whole.feed(bytes);
    auto first = split.feed(bytes.substr(0, std::min(cut, bytes.size())));
    auto second = split.feed(bytes.substr(std::min(cut, bytes.size())));
    if (!once || !first || !second) std::abort();
    first->insert(first->end(), second->begin(), second->end());
    if (*first != *once || whole.pending() != split.pending()) std::abort();
    return 0;
}
