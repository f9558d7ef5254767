// Frames of the multiplexer protocol: one type byte, a 32-bit big-endian payload length and
// the payload. Reads and writes are coroutines over any Asio byte stream; every failure is an
// error value, never an exception.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "mux/protocol/payload.h"
#include "mux/transport/connection.h"
#include "support/expected.h"

namespace zeph::mux {

template <class T>
using awaitable = boost::asio::awaitable<T>;

// The message types. Any byte value can travel; the codec does not check it against these.
enum class FrameType : std::uint8_t {
    Hello = 0x01,
    Create = 0x02,
    Attach = 0x03,
    Detach = 0x04,
    Kill = 0x05,
    KillAll = 0x06,
    List = 0x07,
    Resize = 0x08,
    Update = 0x09,
    Input = 0x10,
    Output = 0x11,
    Ok = 0x20,
    Error = 0x21,
    ListResult = 0x22,
    Exited = 0x23,
};

constexpr unsigned code(FrameType type) { return static_cast<std::uint8_t>(type); }

// The largest payload, inclusive, in both directions.
inline constexpr std::size_t MAX_FRAME_LEN = 8 * 1024 * 1024;
inline constexpr std::size_t FRAME_HEADER_LEN = 5;

struct Frame {
    FrameType type = FrameType::Ok;
    std::vector<std::uint8_t> payload;

    Frame() = default;
    Frame(FrameType t, std::vector<std::uint8_t> bytes) : type(t), payload(std::move(bytes)) {}

    std::string_view text() const {
        return {reinterpret_cast<const char*>(payload.data()), payload.size()};
    }
};

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The whole encoded frame, or `InvalidInput` "frame payload too large: {} > {}".
Expected<std::vector<std::uint8_t>> encode_frame(FrameType type, std::span<const std::uint8_t> payload);

// The header of a frame with a payload of `length` bytes.
std::array<std::uint8_t, FRAME_HEADER_LEN> encode_frame_header(FrameType type, std::uint32_t length);

// The length announced by a header, or `InvalidData` "frame length {} exceeds max {}".
Expected<std::size_t> decode_frame_length(std::span<const std::uint8_t, FRAME_HEADER_LEN> header);

namespace detail {

template <class Stream>
awaitable<Expected<void>> read_exact(Stream& stream, std::span<std::uint8_t> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        auto [ec, n] = co_await stream.async_read_some(boost::asio::buffer(out.data() + got, out.size() - got),
                                                       boost::asio::as_tuple(boost::asio::use_awaitable));
        if (ec) {
            if (is_peer_closed(ec)) co_return fail(ErrorKind::UnexpectedEof, "early eof");
            co_return fail(to_error(ec));
        }
        if (n == 0) co_return fail(ErrorKind::UnexpectedEof, "early eof");
        got += n;
    }
    co_return Expected<void>();
}

// Owns the bytes for as long as the write runs.
template <class Stream>
awaitable<Expected<void>> write_all(Stream& stream, std::vector<std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto [ec, n] = co_await stream.async_write_some(boost::asio::buffer(bytes.data() + done, bytes.size() - done),
                                                        boost::asio::as_tuple(boost::asio::use_awaitable));
        if (ec) co_return fail(to_error(ec));
        if (n == 0) co_return fail(ErrorKind::WriteZero, "write zero");
        done += n;
    }
    co_return Expected<void>();
}

inline awaitable<Expected<void>> failed(Error error) { co_return fail(std::move(error)); }

}  // namespace detail

// One whole frame. The end of the stream before or inside it is `UnexpectedEof` "early eof";
// an announced length over the limit is refused before any payload is read.
template <class Stream>
awaitable<Expected<Frame>> read_frame(Stream& stream) {
    std::array<std::uint8_t, FRAME_HEADER_LEN> header{};
    if (auto r = co_await detail::read_exact(stream, header); !r) co_return fail(std::move(r).error());
    auto length = decode_frame_length(header);
    if (!length) co_return fail(std::move(length).error());
    Frame frame(static_cast<FrameType>(header[0]), std::vector<std::uint8_t>(*length));
    if (*length > 0) {
        if (auto r = co_await detail::read_exact(stream, frame.payload); !r) co_return fail(std::move(r).error());
    }
    co_return frame;
}

// The frame is encoded at once (nothing is written when that fails) and goes out in one
// write-all. The payload need not outlive the call.
template <class Stream>
awaitable<Expected<void>> write_frame(Stream& stream, FrameType type, std::span<const std::uint8_t> payload) {
    auto encoded = encode_frame(type, payload);
    if (!encoded) return detail::failed(std::move(encoded).error());
    return detail::write_all(stream, std::move(*encoded));
}

template <class Stream>
awaitable<Expected<void>> write_empty(Stream& stream, FrameType type) {
    return write_frame(stream, type, {});
}

// A payload record as compact JSON in one frame.
template <class Stream, class Record>
awaitable<Expected<void>> write_message(Stream& stream, FrameType type, const Record& record) {
    auto json = encode_payload(record);
    if (!json) return detail::failed(std::move(json).error());
    return write_frame(stream, type, as_bytes(*json));
}

// `pieces`, taken as one run of bytes, as consecutive frames of `type` holding at most
// `max_payload` bytes each (the last one the rest), in one gathered write: the payload is not
// copied, so `pieces` must outlive the call. Nothing is written when the pieces are empty.
template <class Stream>
awaitable<Expected<void>> write_split_frames(Stream& stream, FrameType type, std::span<const std::string_view> pieces,
                                             std::size_t max_payload) {
    std::size_t total = 0;
    for (auto piece : pieces) total += piece.size();
    if (total == 0) co_return Expected<void>();
    if (max_payload == 0 || max_payload > MAX_FRAME_LEN)
        co_return fail(ErrorKind::InvalidInput, "frame payload limit out of range");

    // Sized once, so the buffers below can point into it.
    std::vector<std::array<std::uint8_t, FRAME_HEADER_LEN>> headers((total + max_payload - 1) / max_payload);
    std::vector<boost::asio::const_buffer> buffers;
    buffers.reserve(headers.size() + pieces.size() + headers.size());
    std::size_t left = total;
    std::size_t room = 0;  // bytes the current frame still takes
    std::size_t frame = 0;
    for (auto piece : pieces) {
        while (!piece.empty()) {
            if (room == 0) {
                room = std::min(left, max_payload);
                headers[frame] = encode_frame_header(type, static_cast<std::uint32_t>(room));
                buffers.emplace_back(headers[frame].data(), FRAME_HEADER_LEN);
                ++frame;
            }
            const std::size_t take = std::min(room, piece.size());
            buffers.emplace_back(piece.data(), take);
            piece.remove_prefix(take);
            room -= take;
            left -= take;
        }
    }
    auto [ec, n] = co_await boost::asio::async_write(stream, buffers, boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return fail(to_error(ec));
    if (n != total + headers.size() * FRAME_HEADER_LEN) co_return fail(ErrorKind::WriteZero, "write zero");
    co_return Expected<void>();
}

}  // namespace zeph::mux
