// Raw clients of the companion server for the tests that behave as a hostile client would:
// connections from a chosen loopback address, partial requests, replies read under a time limit,
// many connections held by a child process (its descriptors are not the server's), and the
// process's resident memory.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace zeph::test {

// A connected socket to 127.0.0.1:`port` from `from` (any 127.x.y.z is this machine), or -1.
inline int connect_loopback(std::uint16_t port, const char* from = nullptr, int receive_buffer = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    if (from) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool send_text(int fd, std::string_view text) {
    while (!text.empty()) {
        auto n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// What arrives until the peer closes or `limit` passes; `closed` tells which.
struct Received {
    std::string bytes;
    bool closed = false;
};
inline Received receive_until_closed(int fd, std::chrono::milliseconds limit) {
    Received out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[65536];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return out;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            out.closed = true;
            return out;
        }
        out.bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

inline std::size_t occurrences(std::string_view in, std::string_view text) {
    std::size_t count = 0;
    for (auto at = in.find(text); at != std::string_view::npos; at = in.find(text, at + 1)) ++count;
    return count;
}

// Reads until `text` has arrived `count` times (true), or `limit` passes or the peer closes.
inline bool receive_count(int fd, std::string& into, std::string_view text, std::size_t count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[65536];
    while (occurrences(into, text) < count) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        into.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

// Reads until `text` has arrived (true) or `limit` passes or the peer closes (false).
inline bool receive_until(int fd, std::string& into, std::string_view text, std::chrono::milliseconds limit) {
    return receive_count(fd, into, text, 1, limit);
}

// The resident size of this process, from the kernel (kB).
inline long resident_kb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
}

// The highest resident size of this process while it lives, sampled every 5 ms (kB).
class PeakResident {
public:
    PeakResident()
        : thread_([this] {
              while (!done_) {
                  long now = resident_kb();
                  if (now > peak_) peak_ = now;
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~PeakResident() { stop(); }
    PeakResident(const PeakResident&) = delete;
    PeakResident& operator=(const PeakResident&) = delete;
    // Stops sampling; the peak so far.
    long stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        return peak_;
    }

private:
    std::atomic<long> peak_{resident_kb()};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// A child process that opens `count` connections to the port from `from` and holds them, each
// sent `opening` first; every `drip` (when set) each open one is sent one more byte of
// `dripped`. It ends with the object. Its descriptors are its own, not the server's.
class ConnectionHolder {
public:
    ConnectionHolder(std::uint16_t port, const char* from, int count, std::string opening = "",
                     std::optional<std::chrono::milliseconds> drip = std::nullopt, std::string dripped = "") {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            run(port, from, count, opening, drip, dripped, ready[1]);
            ::_exit(0);
        }
        ::close(ready[1]);
        // The child says how many it opened once all attempts are made.
        int opened = 0;
        if (pid_ > 0 && ::read(ready[0], &opened, sizeof opened) == sizeof opened) opened_ = opened;
        ::close(ready[0]);
    }
    ~ConnectionHolder() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    ConnectionHolder(const ConnectionHolder&) = delete;
    ConnectionHolder& operator=(const ConnectionHolder&) = delete;
    // Connections that were accepted by the kernel (the server may have closed some since).
    int opened() const { return opened_; }

private:
    // In the forked child: system calls only, no allocation.
    static void run(std::uint16_t port, const char* from, int count, const std::string& opening,
                    std::optional<std::chrono::milliseconds> drip, const std::string& dripped, int ready) {
        ::signal(SIGPIPE, SIG_IGN);
        static int fds[8192];
        if (count > 8192) count = 8192;
        int opened = 0;
        for (int i = 0; i < count; ++i) {
            fds[i] = connect_loopback(port, from);
            if (fds[i] < 0) continue;
            ++opened;
            if (!opening.empty()) (void)::send(fds[i], opening.data(), opening.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        (void)::write(ready, &opened, sizeof opened);
        ::close(ready);
        for (std::size_t step = 0;; ++step) {
            if (!drip) {
                ::pause();
                continue;
            }
            timespec pause{static_cast<time_t>(drip->count() / 1000), static_cast<long>(drip->count() % 1000) * 1'000'000};
            ::nanosleep(&pause, nullptr);
            const char byte = dripped.empty() ? 'x' : dripped[step % dripped.size()];
            for (int i = 0; i < count; ++i)
                if (fds[i] >= 0) (void)::send(fds[i], &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }

    pid_t pid_ = -1;
    int opened_ = 0;
};

}  // namespace zeph::test
