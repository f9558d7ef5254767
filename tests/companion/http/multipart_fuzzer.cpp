// Any body and boundary: the reader ends, and every part it gives lies inside the body.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "companion/http/multipart.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto split = input.find('\n');
    if (split == std::string_view::npos) return 0;
    auto boundary = zeph::webcam::multipart_boundary(input.substr(0, split));
    if (!boundary) return 0;
    std::string_view body = input.substr(split + 1);
    zeph::webcam::MultipartReader reader(body, *boundary);
    for (int i = 0; i < 10000; ++i) {
        auto part = reader.next();
        if (!part || !*part) break;
        const auto& content = (*part)->content;
        if (content.data() < body.data() || content.data() + content.size() > body.data() + body.size()) __builtin_trap();
    }
    return 0;
}
