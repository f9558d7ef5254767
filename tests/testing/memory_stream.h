// An in-memory byte stream for Asio coroutines: reads hand out a scripted list of chunks
// (each read gets at most one chunk, so every split of the input can be played), then the
// end of the stream or a chosen error; writes are recorded, optionally a few bytes at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

namespace zeph::test {

class MemoryStream {
public:
    using executor_type = boost::asio::any_io_executor;

    explicit MemoryStream(executor_type executor) : executor_(std::move(executor)) {}

    executor_type get_executor() const { return executor_; }

    void add_chunk(std::vector<std::uint8_t> bytes) { chunks_.push_back(std::move(bytes)); }
    // What a read gets once the chunks are used up (default: the end of the stream).
    void end_with(boost::system::error_code ec) { end_ = ec; }
    // At most this many bytes per write; 0 makes a write accept nothing.
    void limit_writes(std::size_t max) { write_limit_ = max; }

    std::size_t bytes_read() const { return consumed_; }
    const std::vector<std::uint8_t>& written() const { return written_; }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const Buffers& out) {
                boost::system::error_code ec;
                std::size_t n = 0;
                if (chunks_.empty()) {
                    ec = end_;
                } else {
                    auto& chunk = chunks_.front();
                    n = boost::asio::buffer_copy(out, boost::asio::buffer(chunk));
                    chunk.erase(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
                    if (chunk.empty()) chunks_.pop_front();
                    consumed_ += n;
                }
                boost::asio::post(executor_, boost::asio::append(std::move(handler), ec, n));
            },
            token, buffers);
    }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const Buffers& in) {
                std::size_t n = std::min(boost::asio::buffer_size(in), write_limit_);
                std::size_t at = written_.size();
                written_.resize(at + n);
                boost::asio::buffer_copy(boost::asio::buffer(written_.data() + at, n), in);
                boost::asio::post(executor_, boost::asio::append(std::move(handler), boost::system::error_code(), n));
            },
            token, buffers);
    }

private:
    executor_type executor_;
    std::deque<std::vector<std::uint8_t>> chunks_;
    boost::system::error_code end_ = boost::asio::error::eof;
    std::size_t write_limit_ = static_cast<std::size_t>(-1);
    std::size_t consumed_ = 0;
    std::vector<std::uint8_t> written_;
};

}  // namespace zeph::test
