#include "mux/protocol/frame.h"

#include <cstring>

#include <fmt/format.h>

namespace zeph::mux {

Expected<std::vector<std::uint8_t>> encode_frame(FrameType type, std::span<const std::uint8_t> payload) {
    if (payload.size() > MAX_FRAME_LEN)
        return fail(ErrorKind::InvalidInput, fmt::format("frame payload too large: {} > {}", payload.size(), MAX_FRAME_LEN));
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::vector<std::uint8_t> out(FRAME_HEADER_LEN + payload.size());
    out[0] = static_cast<std::uint8_t>(type);
    out[1] = static_cast<std::uint8_t>(length >> 24);
    out[2] = static_cast<std::uint8_t>(length >> 16);
    out[3] = static_cast<std::uint8_t>(length >> 8);
    out[4] = static_cast<std::uint8_t>(length);
    if (!payload.empty()) std::memcpy(out.data() + FRAME_HEADER_LEN, payload.data(), payload.size());
    return out;
}

Expected<std::size_t> decode_frame_length(std::span<const std::uint8_t, FRAME_HEADER_LEN> header) {
    const std::uint32_t length = (std::uint32_t{header[1]} << 24) | (std::uint32_t{header[2]} << 16) |
                                 (std::uint32_t{header[3]} << 8) | std::uint32_t{header[4]};
    if (length > MAX_FRAME_LEN)
        return fail(ErrorKind::InvalidData, fmt::format("frame length {} exceeds max {}", length, MAX_FRAME_LEN));
    return std::size_t{length};
}

}  // namespace zeph::mux
