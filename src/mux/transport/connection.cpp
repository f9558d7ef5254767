#include "mux/transport/connection.h"

#include <cerrno>

#include <poll.h>
#include <sys/socket.h>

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

}  // namespace zeph::mux
