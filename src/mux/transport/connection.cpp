#include "mux/transport/connection.h"

#include <cerrno>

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

}  // namespace zeph::mux
