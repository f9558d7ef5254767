// Any browser output: the reader ends, every address it gives is one the output named, and no
// host name keeps a trailing dot.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "discovery/discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view output(reinterpret_cast<const char*>(data), size);
    for (const auto& s : zeph::discovery::browsed_services(output)) {
        if (s.ip_address && output.find(*s.ip_address) == std::string_view::npos) __builtin_trap();
        if (!s.hostname.empty() && s.hostname.back() == '.') __builtin_trap();
    }
    if (auto name = zeph::discovery::clean_host_name(output); name && (name->empty() || name->back() == '.')) __builtin_trap();
    return 0;
}
