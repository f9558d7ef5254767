#include "mux/protocol/frame.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "testing/memory_stream.h"
#include "testing/run_sync.h"
#include "testing/streamed_frames.h"

namespace zeph::mux {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

Bytes concat(Bytes a, const std::string& text) {
    a.insert(a.end(), text.begin(), text.end());
    return a;
}

// Splits `input` into chunks of `size` bytes (0: one chunk).
std::vector<Bytes> split(const Bytes& input, std::size_t size) {
    std::vector<Bytes> out;
    if (size == 0) size = input.size();
    for (std::size_t at = 0; at < input.size(); at += size)
        out.emplace_back(input.begin() + static_cast<std::ptrdiff_t>(at),
                         input.begin() + static_cast<std::ptrdiff_t>(std::min(input.size(), at + size)));
    return out;
}

struct ReadOutcome {
    Expected<Frame> frame;
    std::size_t consumed;
};

ReadOutcome read_from(const std::vector<Bytes>& chunks, boost::system::error_code end = boost::asio::error::eof) {
    boost::asio::io_context io;
    test::MemoryStream stream(io.get_executor());
    for (const auto& c : chunks) stream.add_chunk(c);
    stream.end_with(end);
    auto frame = test::run_sync(io, read_frame(stream));
    return {std::move(frame), stream.bytes_read()};
}

// The first frame through a FrameReader of `block` bytes.
Expected<Frame> read_with_reader(const std::vector<Bytes>& chunks, boost::system::error_code end, std::size_t block = 64 * 1024) {
    boost::asio::io_context io;
    test::MemoryStream stream(io.get_executor());
    for (const auto& c : chunks) stream.add_chunk(c);
    stream.end_with(end);
    FrameReader reader(block);
    for (;;) {
        auto next = reader.next();
        if (!next) return fail(std::move(next).error());
        if (*next) {
            const auto& view = **next;
            return Frame(view.type, Bytes(view.payload.begin(), view.payload.end()));
        }
        if (auto r = test::run_sync(io, reader.read(stream)); !r) return fail(std::move(r).error());
    }
}

const std::string kPayload300(300, 'p');

struct ReadCase {
    const char* name;
    Bytes input;
    std::size_t chunk;  // bytes per read; 0: all at once
    boost::system::error_code end;
    // A frame: its type and payload; else the error's kind and message.
    bool ok;
    int type;
    std::string payload;
    ErrorKind kind;
    std::string message;
    std::size_t consumed;
};

const auto eof = boost::asio::error::eof;
const auto eio = boost::system::error_code(EIO, boost::system::system_category());
const auto reset = boost::system::error_code(ECONNRESET, boost::system::system_category());

TEST(ReadFrame, Table) {
    Bytes two_frames = concat(bytes({0x21, 0, 0, 0, 2}), "{}");
    for (int b : {0x07, 0, 0, 0, 0}) two_frames.push_back(static_cast<std::uint8_t>(b));
    const ReadCase cases[] = {
        {"empty payload needs no more data", bytes({0x07, 0, 0, 0, 0}), 0, eof, true, 0x07, "", {}, "", 5},
        {"type byte outside the table", concat(bytes({0x42, 0, 0, 0, 2}), "hi"), 0, eof, true, 0x42, "hi", {}, "", 7},
        {"big-endian length",
         concat(bytes({0x11, 0x00, 0x00, 0x01, 0x2C}), kPayload300),
         0,
         eof,
         true,
         0x11,
         kPayload300,
         {},
         "",
         305},
        {"payload in one-byte reads", concat(bytes({0x11, 0, 0, 0, 3}), "abc"), 1, eof, true, 0x11, "abc", {}, "", 8},
        {"only the first of two frames", two_frames, 0, eof, true, 0x21, "{}", {}, "", 7},
        {"length one over the limit, payload unread", concat(bytes({0x02, 0x00, 0x80, 0x00, 0x01}), "xxxx"), 0, eof, false, 0, "",
         ErrorKind::InvalidData, "frame length 8388609 exceeds max 8388608", 5},
        {"largest length", bytes({0x02, 0xFF, 0xFF, 0xFF, 0xFF}), 0, eof, false, 0, "", ErrorKind::InvalidData,
         "frame length 4294967295 exceeds max 8388608", 5},
        {"closed at once", {}, 0, eof, false, 0, "", ErrorKind::UnexpectedEof, "early eof", 0},
        {"closed after three header bytes", bytes({0x07, 0, 0}), 0, eof, false, 0, "", ErrorKind::UnexpectedEof, "early eof", 3},
        {"closed inside the payload", concat(bytes({0x11, 0, 0, 0, 4}), "ab"), 0, eof, false, 0, "", ErrorKind::UnexpectedEof,
         "early eof", 7},
        {"reset by the peer reads as its end", bytes({0x11, 0}), 0, reset, false, 0, "", ErrorKind::UnexpectedEof, "early eof",
         2},
        {"other stream errors pass through", bytes({0x11}), 0, eio, false, 0, "", ErrorKind::Other,
         "Input/output error (os error 5)", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [frame, consumed] = read_from(split(c.input, c.chunk), c.end);
        EXPECT_EQ(consumed, c.consumed);
        // The block reader reads ahead, but gives the same frame or error; a small block grows.
        for (auto& same : {std::move(frame), read_with_reader(split(c.input, c.chunk), c.end),
                           read_with_reader(split(c.input, c.chunk), c.end, 4)}) {
            ASSERT_EQ(same.has_value(), c.ok) << (same ? "" : same.error().message);
            if (c.ok) {
                EXPECT_EQ(code(same->type), static_cast<unsigned>(c.type));
                EXPECT_EQ(same->text(), c.payload);
            } else {
                EXPECT_EQ(same.error().kind, c.kind);
                EXPECT_EQ(same.error().message, c.message);
            }
        }
    }
}

// Frames cut anywhere across reads come out whole, once, in order, whatever the block size.
TEST(FrameReader, EverySplitGivesEveryFrameOnceInOrder) {
    Bytes all;
    std::vector<std::string> payloads = {"", "a", std::string(300, 'b'), "", std::string(70, 'c')};
    for (const auto& p : payloads) {
        const auto header = encode_frame_header(FrameType::Output, static_cast<std::uint32_t>(p.size()));
        all.insert(all.end(), header.begin(), header.end());
        all.insert(all.end(), p.begin(), p.end());
    }
    for (std::size_t block : {std::size_t{1}, std::size_t{16}, std::size_t{65536}}) {
        for (std::size_t chunk = 1; chunk <= all.size(); chunk += (chunk < 12 ? 1 : 37)) {
            SCOPED_TRACE(testing::Message() << "block " << block << ", chunk " << chunk);
            boost::asio::io_context io;
            test::MemoryStream stream(io.get_executor());
            for (auto& c : split(all, chunk)) stream.add_chunk(c);
            FrameReader reader(block);
            std::vector<std::string> got;
            while (got.size() < payloads.size()) {
                auto next = reader.next();
                ASSERT_TRUE(next);
                if (*next) {
                    got.emplace_back((*next)->text());
                    continue;
                }
                ASSERT_TRUE(test::run_sync(io, reader.read(stream)));
            }
            EXPECT_EQ(got, payloads);
            auto end = reader.next();
            ASSERT_TRUE(end);
            EXPECT_FALSE(*end);
        }
    }
}

// A streamed type comes in pieces of what has arrived, never longer than a block whatever its
// length; a piece put back comes again; the frames around it come whole. Every split of the
// stream, every block size, consumers that take all, half, one byte or, every other time, none.
TEST(FrameReader, AStreamedTypeComesInPiecesThatMakeUpEachFrame) {
    std::string long_input;
    for (int i = 0; long_input.size() < 200; ++i) long_input += std::to_string(i);
    const std::vector<std::pair<FrameType, std::string>> sent = {
        {FrameType::Input, "abc"},      {FrameType::Output, std::string(300, 'o')},    {FrameType::Input, ""},
        {FrameType::Input, long_input}, {FrameType::Resize, R"({"rows":1,"cols":2})"}, {FrameType::Input, "z"}};
    Bytes all;
    for (const auto& [type, payload] : sent) {
        const auto header = encode_frame_header(type, static_cast<std::uint32_t>(payload.size()));
        all.insert(all.end(), header.begin(), header.end());
        all.insert(all.end(), payload.begin(), payload.end());
    }
    struct Taker {
        const char* name;
        std::function<std::size_t(std::size_t)> take;
    };
    for (std::size_t block : {std::size_t{16}, std::size_t{65536}}) {
        for (std::size_t chunk = 1; chunk <= all.size(); chunk += (chunk < 12 ? 1 : 29)) {
            int turn = 0;
            const Taker takers[] = {
                {"all", [](std::size_t n) { return n; }},
                {"half", [](std::size_t n) { return (n + 1) / 2; }},
                {"one", [](std::size_t) { return std::size_t{1}; }},
                {"none every other time", [&turn](std::size_t n) { return ++turn % 2 ? std::size_t{0} : n; }},
            };
            for (const auto& taker : takers) {
                SCOPED_TRACE(testing::Message() << "block " << block << ", chunk " << chunk << ", " << taker.name);
                boost::asio::io_context io;
                test::MemoryStream stream(io.get_executor());
                for (auto& c : split(all, chunk)) stream.add_chunk(c);
                auto read = test::read_streamed(io, stream, block, FrameType::Input, taker.take);
                ASSERT_TRUE(read.error);
                EXPECT_EQ(read.error->kind, ErrorKind::UnexpectedEof);
                EXPECT_FALSE(read.piece_over_block);
                ASSERT_EQ(read.frames.size(), sent.size());
                for (std::size_t i = 0; i < sent.size(); ++i) {
                    EXPECT_EQ(read.frames[i].type, sent[i].first) << i;
                    EXPECT_EQ(read.frames[i].text(), sent[i].second) << i;
                }
            }
        }
    }
}

// A streamed type announcing more than the limit is refused like any other, before any piece.
TEST(FrameReader, AStreamedTypeOverTheLimitIsRefusedWhole) {
    boost::asio::io_context io;
    test::MemoryStream stream(io.get_executor());
    stream.add_chunk(concat(bytes({0x10, 0x00, 0x80, 0x00, 0x01}), "xxxx"));
    auto read = test::read_streamed(io, stream, 64, FrameType::Input, [](std::size_t n) { return n; });
    EXPECT_TRUE(read.frames.empty());
    ASSERT_TRUE(read.error);
    EXPECT_EQ(read.error->kind, ErrorKind::InvalidData);
    EXPECT_EQ(read.error->message, "frame length 8388609 exceeds max 8388608");
}

TEST(ReadFrame, EndAtEveryPositionIsEarlyEof) {
    const Bytes whole = concat(bytes({0x11, 0, 0, 0, 3}), "abc");
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        for (std::size_t chunk : {std::size_t{0}, std::size_t{1}}) {
            auto [frame,
                  consumed] = read_from(split(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)), chunk));
            ASSERT_FALSE(frame);
            EXPECT_EQ(frame.error().kind, ErrorKind::UnexpectedEof);
            EXPECT_EQ(frame.error().message, "early eof");
            EXPECT_EQ(consumed, cut);
        }
    }
}

TEST(ReadFrame, EverySplitGivesTheWholeFrameOnce) {
    const Bytes first = concat(bytes({0x01, 0, 0, 0, 11}), "{\"a\":\"bc\"}\n");
    const Bytes second = bytes({0x20, 0, 0, 0, 0});
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    for (std::size_t chunk = 1; chunk <= both.size(); ++chunk) {
        SCOPED_TRACE(chunk);
        boost::asio::io_context io;
        test::MemoryStream stream(io.get_executor());
        for (auto& c : split(both, chunk)) stream.add_chunk(c);
        auto a = test::run_sync(io, read_frame(stream));
        auto b = test::run_sync(io, read_frame(stream));
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->type, FrameType::Hello);
        EXPECT_EQ(a->text(), "{\"a\":\"bc\"}\n");
        EXPECT_EQ(b->type, FrameType::Ok);
        EXPECT_TRUE(b->payload.empty());
    }
}

TEST(WriteFrame, HeaderIsTypeThenBigEndianLength) {
    boost::asio::io_context io;
    test::MemoryStream stream(io.get_executor());
    ASSERT_TRUE(test::run_sync(io, write_frame(stream, FrameType::Output, as_bytes(kPayload300))));
    ASSERT_TRUE(test::run_sync(io, write_empty(stream, FrameType::List)));
    ASSERT_TRUE(test::run_sync(io, write_message(stream, FrameType::Kill, KillPayload("a"))));
    Bytes expected = concat(bytes({0x11, 0x00, 0x00, 0x01, 0x2C}), kPayload300);
    for (int b : {0x07, 0, 0, 0, 0}) expected.push_back(static_cast<std::uint8_t>(b));
    expected = concat(concat(expected, "\x05"), std::string("\0\0\0\x0C", 4) + "{\"name\":\"a\"}");
    EXPECT_EQ(stream.written(), expected);
}

TEST(WriteFrame, ShortWritesAreContinuedAndAZeroWriteFails) {
    boost::asio::io_context io;
    test::MemoryStream trickle(io.get_executor());
    trickle.limit_writes(2);
    ASSERT_TRUE(test::run_sync(io, write_frame(trickle, FrameType::Input, as_bytes("hello"))));
    EXPECT_EQ(trickle.written(), concat(bytes({0x10, 0, 0, 0, 5}), "hello"));

    test::MemoryStream stuck(io.get_executor());
    stuck.limit_writes(0);
    auto r = test::run_sync(io, write_frame(stuck, FrameType::Input, as_bytes("hello")));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::WriteZero);
    EXPECT_EQ(r.error().message, "write zero");
}

// Pieces of any sizes come out as frames of the limit, the last with the rest, and read back
// as the same bytes; a stream that accepts nothing fails the write.
TEST(WriteSplitFrames, PiecesBecomeFramesOfTheLimitAndReadBackWhole) {
    struct Case {
        std::vector<std::string> pieces;
        std::size_t limit;
        std::vector<std::size_t> frames;  // payload sizes
    };
    const std::vector<Case> cases = {
        {{}, 4, {}},
        {{"", ""}, 4, {}},
        {{"abcd"}, 4, {4}},
        {{"abcde"}, 4, {4, 1}},
        {{"ab", "", "cdefg", "h", "ijk"}, 4, {4, 4, 3}},
        {{std::string(65537, 'x')}, 65536, {65536, 1}},
        {{std::string(4096, 'a'), std::string(70000, 'b'), std::string(5, 'c')}, 65536, {65536, 8565}},
    };
    for (const auto& c : cases) {
        std::vector<std::string_view> views(c.pieces.begin(), c.pieces.end());
        std::string all;
        for (const auto& p : c.pieces) all += p;
        boost::asio::io_context io;
        test::MemoryStream out(io.get_executor());
        out.limit_writes(3000);  // partial writes are carried on
        ASSERT_TRUE(test::run_sync(io, write_split_frames(out, FrameType::Output, views, c.limit)));

        std::vector<std::size_t> sizes;
        std::string back;
        test::MemoryStream in(io.get_executor());
        in.add_chunk(out.written());
        for (;;) {
            auto frame = test::run_sync(io, read_frame(in));
            if (!frame) break;
            EXPECT_EQ(frame->type, FrameType::Output);
            sizes.push_back(frame->payload.size());
            back += frame->text();
        }
        EXPECT_EQ(sizes, c.frames) << all.size();
        EXPECT_TRUE(back == all) << all.size();
        EXPECT_EQ(in.bytes_read(), out.written().size());

        // What is left after a short write, at any point, is the rest of the same encoding.
        const SplitFrames frames(FrameType::Output, views, c.limit);
        const auto& encoded = out.written();
        ASSERT_EQ(frames.size(), encoded.size());
        for (std::size_t done = 0; done <= encoded.size(); done += (done < 16 ? 1 : 997)) {
            const std::string rest = frames.after(done);
            EXPECT_TRUE(std::equal(rest.begin(), rest.end(), encoded.begin() + static_cast<std::ptrdiff_t>(done), encoded.end(),
                                   [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
                << "after " << done;
        }
    }

    boost::asio::io_context io;
    test::MemoryStream stuck(io.get_executor());
    stuck.limit_writes(0);
    const std::vector<std::string_view> one = {"hello"};
    auto r = test::run_sync(io, write_split_frames(stuck, FrameType::Output, one, 4));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::WriteZero);
}

TEST(Frame, LimitIsInclusiveBothWays) {
    boost::asio::io_context io;
    const Bytes largest(MAX_FRAME_LEN, 0xAB);
    test::MemoryStream out(io.get_executor());
    ASSERT_TRUE(test::run_sync(io, write_frame(out, FrameType::Output, largest)));
    ASSERT_EQ(out.written().size(), MAX_FRAME_LEN + 5);

    auto [frame, consumed] = read_from(split(out.written(), 65536));
    ASSERT_TRUE(frame) << frame.error().message;
    EXPECT_EQ(frame->payload, largest);

    const Bytes too_big(MAX_FRAME_LEN + 1, 0);
    auto encoded = encode_frame(FrameType::Output, too_big);
    ASSERT_FALSE(encoded);
    EXPECT_EQ(encoded.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(encoded.error().message, "frame payload too large: 8388609 > 8388608");
    test::MemoryStream refused(io.get_executor());
    auto r = test::run_sync(io, write_frame(refused, FrameType::Output, too_big));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "frame payload too large: 8388609 > 8388608");
    EXPECT_TRUE(refused.written().empty());
}

}  // namespace
}  // namespace zeph::mux
