// Feeds arbitrary bytes to the frame reader (split into reads of a chosen size) and to the
// payload reader of every record. Whatever is accepted must write back to what was read.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <boost/asio/io_context.hpp>

#include "mux/protocol/frame.h"
#include "mux/protocol/payload.h"
#include "testing/memory_stream.h"
#include "testing/run_sync.h"
#include "testing/streamed_frames.h"

namespace {

using namespace zeph::mux;

void check(bool ok) {
    if (!ok) std::abort();
}

void fuzz_frames(std::size_t chunk, const std::uint8_t* data, std::size_t size) {
    boost::asio::io_context io;
    zeph::test::MemoryStream stream(io.get_executor());
    for (std::size_t at = 0; at < size; at += chunk)
        stream.add_chunk(std::vector<std::uint8_t>(data + at, data + std::min(size, at + chunk)));
    std::size_t before = 0;
    for (;;) {
        auto frame = zeph::test::run_sync(io, read_frame(stream));
        if (!frame) {
            const auto kind = frame.error().kind;
            check(kind == zeph::ErrorKind::UnexpectedEof || kind == zeph::ErrorKind::InvalidData);
            return;
        }
        auto encoded = encode_frame(frame->type, frame->payload);
        check(encoded.has_value());
        check(encoded->size() == stream.bytes_read() - before);
        check(std::equal(encoded->begin(), encoded->end(), data + before));
        before = stream.bytes_read();
    }
}

// The same bytes through a reader that streams Input and a consumer that takes `take` bytes of
// each piece at most (0: all; it takes at least one, so that it moves on): the same frames,
// re-encoded, are exactly what was read.
void fuzz_streamed(std::size_t chunk, std::size_t block, std::size_t take, const std::uint8_t* data, std::size_t size) {
    boost::asio::io_context io;
    zeph::test::MemoryStream stream(io.get_executor());
    for (std::size_t at = 0; at < size; at += chunk)
        stream.add_chunk(std::vector<std::uint8_t>(data + at, data + std::min(size, at + chunk)));
    auto read = zeph::test::read_streamed(io, stream, block, FrameType::Input,
                                          [take](std::size_t n) { return take == 0 ? n : std::min(n, take); });
    check(read.error.has_value() &&
          (read.error->kind == zeph::ErrorKind::UnexpectedEof || read.error->kind == zeph::ErrorKind::InvalidData));
    check(!read.piece_over_block);
    std::size_t at = 0;
    for (std::size_t i = 0; i < read.frames.size(); ++i) {
        const auto& frame = read.frames[i];
        check(size - at >= 5 && data[at] == static_cast<std::uint8_t>(frame.type));
        const std::size_t announced = (std::size_t{data[at + 1]} << 24) | (std::size_t{data[at + 2]} << 16) |
                                      (std::size_t{data[at + 3]} << 8) | std::size_t{data[at + 4]};
        // Only the last frame may be a streamed one that the end of the stream cut short.
        const bool cut = i + 1 == read.frames.size() && frame.type == FrameType::Input;
        check(announced == frame.payload.size() || (cut && announced > frame.payload.size()));
        check(size - at - 5 >= frame.payload.size());
        check(std::equal(frame.payload.begin(), frame.payload.end(), data + at + 5));
        at += 5 + announced;
    }
}

template <class T>
void fuzz_record(std::string_view text) {
    auto record = decode_payload<T>(text);
    if (!record) return;
    auto written = encode_payload(*record);
    check(written.has_value());
    auto again = decode_payload<T>(*written);
    check(again.has_value() && *again == *record);
}

void fuzz_payload(unsigned which, std::string_view text) {
    switch (which % 10) {
        case 0: return fuzz_record<HelloPayload>(text);
        case 1: return fuzz_record<CreatePayload>(text);
        case 2: return fuzz_record<AttachPayload>(text);
        case 3: return fuzz_record<KillPayload>(text);
        case 4: return fuzz_record<ResizePayload>(text);
        case 5: return fuzz_record<UpdatePayload>(text);
        case 6: return fuzz_record<ErrPayload>(text);
        case 7: return fuzz_record<ListEntry>(text);
        case 8: return fuzz_record<ListResultPayload>(text);
        default: return fuzz_record<ExitPayload>(text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned mode = data[0];
    ++data, --size;
    if ((mode & 3) == 1) fuzz_frames((mode >> 2) + 1, data, size);
    else if ((mode & 3) == 3)
        fuzz_streamed((mode >> 5) + 1, mode & 4 ? 8 : 64, (mode >> 3) & 3, data, size);
    else
        fuzz_payload(mode >> 2, std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
