// Every frame of a stream read through a FrameReader that streams one type, with the streamed
// payloads put back together from their pieces. `take` says how many bytes of each piece the
// consumer takes (the rest is put back), as a session with little room would.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "mux/protocol/frame.h"
#include "support/expected.h"
#include "testing/run_sync.h"

namespace zeph::test {

struct StreamedRead {
    std::vector<mux::Frame> frames;
    std::optional<Error> error;     // how the stream ended
    bool piece_over_block = false;  // a streamed piece was longer than the reader's block
};

template <class Stream>
StreamedRead read_streamed(boost::asio::io_context& io, Stream& stream, std::size_t block, mux::FrameType streamed,
                           const std::function<std::size_t(std::size_t)>& take) {
    StreamedRead out;
    mux::FrameReader reader(block, streamed);
    bool inside = false;  // the last piece left more of its frame to come
    for (;;) {
        auto next = reader.next();
        if (!next) {
            out.error = std::move(next).error();
            return out;
        }
        if (!*next) {
            if (auto r = run_sync(io, reader.read(stream)); !r) {
                out.error = std::move(r).error();
                return out;
            }
            continue;
        }
        const auto& view = **next;
        if (view.type != streamed || (!inside && view.left == 0 && view.payload.empty())) {
            out.frames.emplace_back(view.type, std::vector<std::uint8_t>(view.payload.begin(), view.payload.end()));
            continue;
        }
        if (view.payload.size() > block) out.piece_over_block = true;
        const std::size_t taken = std::min(take(view.payload.size()), view.payload.size());
        if (!inside) out.frames.emplace_back(view.type, std::vector<std::uint8_t>());
        auto& payload = out.frames.back().payload;
        payload.insert(payload.end(), view.payload.begin(), view.payload.begin() + static_cast<std::ptrdiff_t>(taken));
        if (taken < view.payload.size()) reader.put_back(view.payload.size() - taken);
        inside = taken < view.payload.size() || view.left > 0;
    }
}

}  // namespace zeph::test
