#include "mux/transport/connection.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zeph::mux {

bool is_peer_closed(const boost::system::error_code& ec) {
    return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
}

Error to_error(const boost::system::error_code& ec) {
    if (ec == boost::asio::error::eof) return Error(ErrorKind::UnexpectedEof, "early eof");
    if (ec.category() == boost::system::system_category()) return Error::from_os(ec.value());
    return Error(ErrorKind::Other, ec.message());
}

std::optional<long> peer_process_id(Connection& connection) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(connection.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) return std::nullopt;
    return cred.pid;
}

Expected<void> write_all_blocking(Connection& connection, std::span<const std::uint8_t> bytes) {
    const int fd = connection.native_handle();
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {  // the runtime keeps the socket non-blocking
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) return fail(Error::from_os(errno, "poll"));
            continue;
        }
        if (n < 0) return fail(Error::from_os(errno));
        if (n == 0) return fail(ErrorKind::WriteZero, "write zero");
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Expected<std::size_t> read_now(Connection& connection, std::span<std::uint8_t> out) {
    for (;;) {
        ssize_t n = ::recv(connection.native_handle(), out.data(), out.size(), MSG_DONTWAIT);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0 || errno == ECONNRESET) return fail(ErrorKind::UnexpectedEof, "early eof");
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t{0};
        return fail(Error::from_os(errno));
    }
}

Expected<std::size_t> write_now(Connection& connection, std::span<const boost::asio::const_buffer> buffers) {
    std::vector<iovec> iov;
    iov.reserve(std::min<std::size_t>(buffers.size(), IOV_MAX));
    for (const auto& buffer : buffers) {
        if (iov.size() == IOV_MAX) break;  // the rest is left over, as for a short write
        iov.push_back({const_cast<void*>(buffer.data()), buffer.size()});
    }
    msghdr message{};
    message.msg_iov = iov.data();
    message.msg_iovlen = iov.size();
    for (;;) {
        ssize_t n = ::sendmsg(connection.native_handle(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t{0};
        return fail(Error::from_os(errno));
    }
}

boost::asio::awaitable<Expected<void>> wait_for_room(Connection& connection) {
    const auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
    const int copy = ::fcntl(connection.native_handle(), F_DUPFD_CLOEXEC, 0);
    Connection watch(connection.get_executor());
    boost::system::error_code ec;
    if (copy >= 0) watch.assign(boost::asio::local::stream_protocol(), copy, ec);
    if (copy >= 0 && ec) ::close(copy);
    if (copy < 0 || ec) {
        auto [waited] = co_await connection.async_wait(Connection::wait_write, use_tuple);
        if (waited) co_return fail(to_error(waited));
        co_return Expected<void>();
    }
    auto [waited] = co_await watch.async_wait(Connection::wait_write, use_tuple);
    watch.close(ec);  // only the copy: the connection stays open
    if (waited) co_return fail(to_error(waited));
    co_return Expected<void>();
}

boost::asio::awaitable<Expected<void>> write_all_now(Connection& connection, std::span<const boost::asio::const_buffer> buffers) {
    std::vector<boost::asio::const_buffer> left(buffers.begin(), buffers.end());
    std::size_t first = 0;
    for (;;) {
        while (first < left.size() && left[first].size() == 0) ++first;
        if (first == left.size()) co_return Expected<void>();
        auto written = write_now(connection, std::span(left).subspan(first));
        if (!written) co_return fail(std::move(written).error());
        if (*written == 0) {
            if (auto room = co_await wait_for_room(connection); !room) co_return room;
            continue;
        }
        for (std::size_t done = *written; done > 0;) {
            const std::size_t take = std::min(done, left[first].size());
            left[first] += take;
            done -= take;
            if (left[first].size() == 0) ++first;
        }
    }
}

}  // namespace zeph::mux
