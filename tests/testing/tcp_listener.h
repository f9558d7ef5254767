// A TCP socket on an IPv4 address for a test to connect to: listening (a server that never
// speaks unless the test accepts), or only bound (connections are refused). Closed when dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zeph::test {

class TcpListener {
public:
    // Port 0: one the system picks. ok() tells whether the socket is bound (and listening).
    explicit TcpListener(const char* ip = "127.0.0.1", std::uint16_t port = 0, bool listening = true) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        socklen_t size = sizeof addr;
        ok_ = ::inet_pton(AF_INET, ip, &addr.sin_addr) == 1 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), size) == 0 &&
              (!listening || ::listen(fd_, 16) == 0) && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size) == 0;
        port_ = ntohs(addr.sin_port);
    }
    TcpListener(TcpListener&& other) noexcept : fd_(std::exchange(other.fd_, -1)), port_(other.port_), ok_(other.ok_) {}
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;
    ~TcpListener() {
        if (fd_ >= 0) ::close(fd_);
    }

    bool ok() const { return ok_; }
    std::uint16_t port() const { return port_; }
    // The next connection, waited for up to `limit`; -1 when none came.
    int accept_for(std::chrono::milliseconds limit) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return -1;
        return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    bool ok_ = false;
};

}  // namespace zeph::test
