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

Expected<std::optional<FrameReader::View>> FrameReader::next() {
    if (streamed_left_ == 0) {
        if (end_ - start_ < FRAME_HEADER_LEN) return std::optional<View>();
        std::span<const std::uint8_t, FRAME_HEADER_LEN> header(buffer_.data() + start_, FRAME_HEADER_LEN);
        auto length = decode_frame_length(header);
        if (!length) return fail(std::move(length).error());
        if (streamed_ && header[0] == code(*streamed_) && *length > 0) {
            start_ += FRAME_HEADER_LEN;
            streamed_left_ = *length;
        } else {
            if (end_ - start_ < FRAME_HEADER_LEN + *length) return std::optional<View>();
            View frame{static_cast<FrameType>(header[0]), {buffer_.data() + start_ + FRAME_HEADER_LEN, *length}};
            start_ += FRAME_HEADER_LEN + *length;
            return std::optional<View>(frame);
        }
    }
    const std::size_t piece = std::min(end_ - start_, streamed_left_);
    if (piece == 0) return std::optional<View>();
    streamed_left_ -= piece;
    View frame{*streamed_, {buffer_.data() + start_, piece}, streamed_left_};
    start_ += piece;
    return std::optional<View>(frame);
}

void FrameReader::put_back(std::size_t n) {
    start_ -= n;
    streamed_left_ += n;
}

void FrameReader::make_room() {
    if (start_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    // A streamed payload takes what fits; a whole frame needs room for all of it.
    std::size_t wanted = FRAME_HEADER_LEN;
    if (streamed_left_ > 0) {
        wanted = 1;
    } else if (end_ >= FRAME_HEADER_LEN && !(streamed_ && buffer_[0] == code(*streamed_))) {
        std::span<const std::uint8_t, FRAME_HEADER_LEN> header(buffer_.data(), FRAME_HEADER_LEN);
        if (auto length = decode_frame_length(header)) wanted += *length;
    }
    if (buffer_.size() > block_ && std::max(wanted, end_ + 1) <= block_) {
        std::vector<std::uint8_t> smaller(block_);
        std::memcpy(smaller.data(), buffer_.data(), end_);
        buffer_.swap(smaller);
    }
    // Always room for at least one more byte: next() leaves nothing whole behind.
    if (end_ == buffer_.size()) buffer_.resize(std::max(end_ + 1, grown_frame_buffer(end_, wanted, block_)));
}

SplitFrames::SplitFrames(FrameType type, std::span<const std::string_view> pieces, std::size_t max_payload) {
    std::size_t total = 0;
    for (auto piece : pieces) total += piece.size();
    if (total == 0 || max_payload == 0) return;
    // Sized once, so the buffers can point into it.
    headers_.resize((total + max_payload - 1) / max_payload);
    buffers_.reserve(headers_.size() + pieces.size() + headers_.size());
    std::size_t left = total;
    std::size_t room = 0;  // bytes the current frame still takes
    std::size_t frame = 0;
    for (auto piece : pieces) {
        while (!piece.empty()) {
            if (room == 0) {
                room = std::min(left, max_payload);
                headers_[frame] = encode_frame_header(type, static_cast<std::uint32_t>(room));
                buffers_.emplace_back(headers_[frame].data(), FRAME_HEADER_LEN);
                ++frame;
            }
            const std::size_t take = std::min(room, piece.size());
            buffers_.emplace_back(piece.data(), take);
            piece.remove_prefix(take);
            room -= take;
            left -= take;
        }
    }
    size_ = total + headers_.size() * FRAME_HEADER_LEN;
}

std::string SplitFrames::after(std::size_t done) const {
    std::string rest;
    rest.reserve(size_ > done ? size_ - done : 0);
    for (const auto& buffer : buffers_) {
        const auto* bytes = static_cast<const char*>(buffer.data());
        if (done >= buffer.size()) {
            done -= buffer.size();
            continue;
        }
        rest.append(bytes + done, buffer.size() - done);
        done = 0;
    }
    return rest;
}

}  // namespace zeph::mux
