// The companion server's HTTP/1.1 engine: Boost.Beast's strict parser over the program's Asio
// runtime, one coroutine a connection and no thread a connection. It enforces the limits of
// limits.h (connections, header time and size, idle keep-alive, the body floor rate, the body
// limit the router names before a byte of the body is read) and refuses loose framing with 400
// and a closed connection; after any refusal nothing more of that connection is read.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "companion/http/router.h"
#include "support/expected.h"

namespace zeph::webcam {

// How many connections the server may hold when the process may open `descriptor_limit`
// descriptors: kMaxConnections, but never more than its share of the descriptors.
std::size_t connection_cap(std::uint64_t descriptor_limit);

class HttpEngine : public std::enable_shared_from_this<HttpEngine> {
public:
    // Listens on `port` of every interface: one socket for IPv6 and IPv4 when `dual_stack`,
    // else IPv4 only. Fails when the port is taken. Nothing is accepted before start().
    static Expected<std::shared_ptr<HttpEngine>> listen(boost::asio::any_io_executor executor, std::uint16_t port,
                                                        bool dual_stack, std::shared_ptr<const Router> router);
    ~HttpEngine();
    HttpEngine(const HttpEngine&) = delete;
    HttpEngine& operator=(const HttpEngine&) = delete;

    void start();
    // Stops accepting, closes every connection and waits (a few seconds at most) until their
    // coroutines have ended. Not on a thread of the runtime.
    void stop();

    // Open connections now.
    std::size_t connections();

    struct Connection;

private:
    HttpEngine(boost::asio::any_io_executor executor, boost::asio::ip::tcp::acceptor acceptor,
               std::shared_ptr<const Router> router);
    boost::asio::awaitable<void> accept_loop();
    boost::asio::awaitable<void> serve(std::shared_ptr<Connection> connection);
    // Takes a place for a new connection from `peer`; false: over a limit.
    bool admit(const std::string& peer, std::uint64_t& id, std::shared_ptr<Connection> connection);
    void release(const std::string& peer, std::uint64_t id);

    boost::asio::any_io_executor executor_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::shared_ptr<const Router> router_;
    std::size_t cap_;

    std::mutex mutex_;
    std::condition_variable ended_;
    bool stopping_ = false;
    std::uint64_t next_id_ = 0;
    std::map<std::string, std::size_t> per_peer_;
    std::map<std::uint64_t, std::weak_ptr<Connection>> open_;
};

}  // namespace zeph::webcam
