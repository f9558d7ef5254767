#include "mux/protocol/frame.h"

#include <cstring>

#include <fmt/format.h>

namespace zeph::mux {

Expected<std::vector<std::uint8_t>> encode_frame(FrameType type, std::span<const std::uint8_t> payload) {
    if (payload.size() > MAX_FRAME_LEN)
        return fail(ErrorKind::InvalidInput, fmt::format("frame payload too large: {} > {}", payload.size(), MAX_FRAME_LEN));
    std::vector<std::uint8_t> out(FRAME_HEADER_LEN + payload.size());
    const auto header = encode_frame_header(type, static_cast<std::uint32_t>(payload.size()));
    std::memcpy(out.data(), header.data(), FRAME_HEADER_LEN);
    if (!payload.empty()) std::memcpy(out.data() + FRAME_HEADER_LEN, payload.data(), payload.size());
    return out;
}

std::array<std::uint8_t, FRAME_HEADER_LEN> encode_frame_header(FrameType type, std::uint32_t length) {
    return {static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

Expected<std::size_t> decode_frame_length(std::span<const std::uint8_t, FRAME_HEADER_LEN> header) {
    const std::uint32_t length = (std::uint32_t{header[1]} << 24) | (std::uint32_t{header[2]} << 16) |
                                 (std::uint32_t{header[3]} << 8) | std::uint32_t{header[4]};
    if (length > MAX_FRAME_LEN)
        return fail(ErrorKind::InvalidData, fmt::format("frame length {} exceeds max {}", length, MAX_FRAME_LEN));
    return std::size_t{length};
}

}  // namespace zeph::mux
