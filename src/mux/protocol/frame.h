// Frames of the multiplexer protocol: one type byte, a 32-bit big-endian payload length and
// the payload. Reads and writes are coroutines over any Asio byte stream; every failure is an
// error value, never an exception.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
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

    std::string_view text() const { return {reinterpret_cast<const char*>(payload.data()), payload.size()}; }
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

// Some bytes, at least one; the end of the stream (or a reset) is `UnexpectedEof` "early eof".
template <class Stream>
awaitable<Expected<std::size_t>> read_some(Stream& stream, std::span<std::uint8_t> out) {
    auto [ec, n] = co_await stream.async_read_some(boost::asio::buffer(out.data(), out.size()),
                                                   boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) {
        if (is_peer_closed(ec)) co_return fail(ErrorKind::UnexpectedEof, "early eof");
        co_return fail(to_error(ec));
    }
    if (n == 0) co_return fail(ErrorKind::UnexpectedEof, "early eof");
    co_return n;
}

template <class Stream>
awaitable<Expected<void>> read_exact(Stream& stream, std::span<std::uint8_t> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        ZEPH_CO_TRY(const std::size_t n, co_await read_some(stream, out.subspan(got)));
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

// The room a payload buffer starts with; it grows with what arrives.
inline constexpr std::size_t FRAME_READ_BLOCK = 64 * 1024;

// The next size of a payload buffer that is full with `held` bytes and must reach `wanted`:
// doubled, so that a peer must send the bytes it announced before they take memory.
inline std::size_t grown_frame_buffer(std::size_t held, std::size_t wanted, std::size_t block = FRAME_READ_BLOCK) {
    return std::min(wanted, std::max(block, held * 2));
}

// One whole frame. The end of the stream before or inside it is `UnexpectedEof` "early eof";
// an announced length over the limit is refused before any payload is read.
template <class Stream>
awaitable<Expected<Frame>> read_frame(Stream& stream) {
    std::array<std::uint8_t, FRAME_HEADER_LEN> header{};
    ZEPH_CO_CHECK(co_await detail::read_exact(stream, header));
    ZEPH_CO_TRY(const std::size_t length, decode_frame_length(header));
    Frame frame(static_cast<FrameType>(header[0]), {});
    std::size_t got = 0;
    while (got < length) {
        if (got == frame.payload.size()) frame.payload.resize(grown_frame_buffer(got, length));
        ZEPH_CO_TRY(const std::size_t n, co_await detail::read_some(stream, std::span(frame.payload).subspan(got)));
        got += n;
    }
    co_return frame;
}

// Frames read in large blocks: a burst of frames costs one read, not two each, and a frame cut
// across reads is kept until its rest arrives.
//
// The payload of one chosen type may instead be streamed: handed on in pieces, as its bytes
// arrive, so that a frame of that type never takes more memory than one block, whatever its
// announced length. Every other type still comes whole.
class FrameReader {
public:
    struct View {
        FrameType type = FrameType::Ok;
        std::span<const std::uint8_t> payload;
        // Payload bytes of this frame still to come in later pieces; 0 for a whole frame and
        // for the last piece of a streamed one.
        std::size_t left = 0;

        std::string_view text() const { return {reinterpret_cast<const char*>(payload.data()), payload.size()}; }
    };

    explicit FrameReader(std::size_t block = FRAME_READ_BLOCK, std::optional<FrameType> streamed = std::nullopt)
        : block_(block), streamed_(streamed), buffer_(block) {}

    // The next whole frame of what was read, or of a streamed payload the bytes read so far
    // (at least one), or nothing when more must be read first. A length over the limit fails as
    // in read_frame. The view lasts until the next read().
    Expected<std::optional<View>> next();

    // The last `n` bytes of the streamed piece next() just gave were not taken: the next call
    // gives them again.
    void put_back(std::size_t n);

    // Reads what the stream has now, waiting for at least one byte. The end of the stream and
    // read errors fail as in read_frame.
    template <class Stream>
    awaitable<Expected<void>> read(Stream& stream) {
        ZEPH_CO_TRY(const std::size_t n, co_await detail::read_some(stream, room()));
        took(n);
        co_return Expected<void>();
    }

    // The same in two steps, for a caller that reads the stream itself: where the next bytes go
    // (never empty), then how many went there.
    std::span<std::uint8_t> room() {
        make_room();
        return std::span(buffer_).subspan(end_);
    }
    void took(std::size_t n) { end_ += n; }

    // The same without waiting, for a caller that waits on its own: gives the bytes read, 0 when
    // the stream holds none now.
    Expected<std::size_t> read_now(Connection& connection) {
        make_room();
        auto n = mux::read_now(connection, std::span(buffer_).subspan(end_));
        if (n) end_ += *n;
        return n;
    }

private:
    // Moves the unread bytes to the front; grows the buffer (doubling, as the frame they begin
    // arrives) or, after a large frame, gives it back to its first size.
    void make_room();

    std::size_t block_;
    std::optional<FrameType> streamed_;
    std::size_t streamed_left_ = 0;  // payload bytes of the streamed frame under way not yet given
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;  // the first unread byte
    std::size_t end_ = 0;    // one past the last byte read
};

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

// `pieces`, taken as one run of bytes, cut into consecutive frames of `type` holding at most
// `max_payload` bytes each (the last one the rest): the headers and the payload, as buffers to
// write in order. The payload is not copied, so `pieces` must outlive this.
class SplitFrames {
public:
    SplitFrames(FrameType type, std::span<const std::string_view> pieces, std::size_t max_payload);
    SplitFrames(const SplitFrames&) = delete;
    SplitFrames& operator=(const SplitFrames&) = delete;

    const std::vector<boost::asio::const_buffer>& buffers() const { return buffers_; }
    // Every byte of the encoding, headers included.
    std::size_t size() const { return size_; }
    // A copy of the encoding after its first `done` bytes.
    std::string after(std::size_t done) const;

private:
    std::vector<std::array<std::uint8_t, FRAME_HEADER_LEN>> headers_;
    std::vector<boost::asio::const_buffer> buffers_;
    std::size_t size_ = 0;
};

// SplitFrames of `pieces` in one gathered write. Nothing is written when the pieces are empty.
template <class Stream>
awaitable<Expected<void>> write_split_frames(Stream& stream, FrameType type, std::span<const std::string_view> pieces,
                                             std::size_t max_payload) {
    const bool empty = std::all_of(pieces.begin(), pieces.end(), [](std::string_view piece) { return piece.empty(); });
    if (empty) co_return Expected<void>();
    if (max_payload == 0 || max_payload > MAX_FRAME_LEN)
        co_return fail(ErrorKind::InvalidInput, "frame payload limit out of range");
    const SplitFrames frames(type, pieces, max_payload);
    auto [ec, n] = co_await boost::asio::async_write(stream, frames.buffers(), boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return fail(to_error(ec));
    if (n != frames.size()) co_return fail(ErrorKind::WriteZero, "write zero");
    co_return Expected<void>();
}

}  // namespace zeph::mux
