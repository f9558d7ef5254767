#include "mux/transport/connection.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <boost/asio/error.hpp>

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

}  // namespace zeph::mux
