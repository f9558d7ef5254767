// The real daemon as a child process in the test's private home, and a client that speaks
// raw frames to it over the real socket.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"
#include "testing/wait.h"

#ifndef ZEPH_MUX_DAEMON_PROGRAM
#error "ZEPH_MUX_DAEMON_PROGRAM names the program whose `daemon` verb is tested"
#endif

namespace zeph::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string read_text(const fs::path& path) {
    auto text = platform::read_file(path);
    return text ? *text : std::string();
}

// `zeph-mux daemon` with its standard output and error in files of `logs`; with `open_files`,
// that is both its soft and its hard limit on open descriptors.
class DaemonProcess {
public:
    DaemonProcess(const fs::path& logs, const std::string& tag, std::optional<rlim_t> open_files = std::nullopt)
        : out_path_(logs / (tag + ".out")), err_path_(logs / (tag + ".err")) {
        fs::create_directories(logs);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a test that was stopped
            int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int null = ::open("/dev/null", O_RDONLY);
            if (out < 0 || err < 0 || null < 0) ::_exit(120);
            ::dup2(null, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            platform::close_descriptors_from(3);
            if (open_files) {
                const rlimit limit{*open_files, *open_files};
                if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(122);
            }
            ::execl(ZEPH_MUX_DAEMON_PROGRAM, ZEPH_MUX_DAEMON_PROGRAM, "daemon", static_cast<char*>(nullptr));
            ::_exit(121);
        }
    }
    ~DaemonProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    pid_t pid() const { return pid_; }
    std::string out() const { return read_text(out_path_); }
    std::string err() const { return read_text(err_path_); }

    bool wait_out(std::string_view needle, std::chrono::milliseconds timeout = 10s) const {
        return wait_until([&] { return out().find(needle) != std::string::npos; }, timeout);
    }
    bool wait_err(std::string_view needle, std::chrono::milliseconds timeout = 10s) const {
        return wait_until([&] { return err().find(needle) != std::string::npos; }, timeout);
    }
    bool wait_listening() const { return wait_out("[daemon] listening on "); }

    // Reaps the process; its exit code, or 128 + the signal that ended it.
    int wait() {
        if (pid_ <= 0) return status_;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }
    // Waits up to `timeout` for the process to end by itself.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout = 10s) {
        if (pid_ <= 0) return status_;
        if (!wait_until([&] { return process_state(pid_) == 'Z'; }, timeout)) return std::nullopt;
        return wait();
    }

private:
    fs::path out_path_;
    fs::path err_path_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// A figure of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); 0 when unknown.
inline std::size_t status_kib(pid_t pid, std::string_view field) {
    const std::string status = read_text(fs::path("/proc") / std::to_string(pid) / "status");
    const auto at = status.find(std::string(field) + ":");
    if (at == std::string::npos) return 0;
    return std::strtoull(status.c_str() + at + field.size() + 1, nullptr, 10);
}

// The resident memory of a process in KiB; 0 when unknown.
inline std::size_t resident_kib(pid_t pid) { return status_kib(pid, "VmRSS"); }
// The most it has held resident so far.
inline std::size_t peak_resident_kib(pid_t pid) { return status_kib(pid, "VmHWM"); }

// How many descriptors a process holds open.
inline std::size_t open_descriptors(pid_t pid) {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(fs::path("/proc") / std::to_string(pid) / "fd", ec), end; !ec && it != end; it.increment(ec))
        ++n;
    return n;
}

// The daemon's id when its pid file holds exactly a decimal number.
inline std::optional<long> pid_in_file() {
    auto home = platform::home_dir();
    if (!home) return std::nullopt;
    const std::string text = read_text(*home / ".zephforge" / "zeph-mux.pid");
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stol(text);
}

struct RawFrame {
    std::uint8_t type = 0;
    std::string payload;
};

inline std::string frame_bytes(std::uint8_t type, std::string_view payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    std::string out{static_cast<char>(type), static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                    static_cast<char>(n)};
    out.append(payload);
    return out;
}

// A blocking client of the socket that writes and reads frames byte by byte as the wire has them.
class RawClient {
public:
    explicit RawClient(const std::string& socket_path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, socket_path.data(), std::min(socket_path.size(), sizeof addr.sun_path - 1));
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawClient() { close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    bool send_bytes(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    bool send(std::uint8_t type, std::string_view payload = {}) { return send_bytes(frame_bytes(type, payload)); }

    // The next frame; nothing at the end of the stream (then `at_end()`) or after `timeout`.
    std::optional<RawFrame> read(std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (buffer_.size() >= 5) {
                const auto n = (std::uint32_t{static_cast<std::uint8_t>(buffer_[1])} << 24) |
                               (std::uint32_t{static_cast<std::uint8_t>(buffer_[2])} << 16) |
                               (std::uint32_t{static_cast<std::uint8_t>(buffer_[3])} << 8) |
                               std::uint32_t{static_cast<std::uint8_t>(buffer_[4])};
                if (buffer_.size() >= 5 + std::size_t{n}) {
                    RawFrame frame{static_cast<std::uint8_t>(buffer_[0]), buffer_.substr(5, n)};
                    buffer_.erase(0, 5 + std::size_t{n});
                    return frame;
                }
            }
            if (end_ || !fill(deadline)) return std::nullopt;
        }
    }

    // The stream ended (with nothing left over) within `timeout`.
    bool ends(std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!end_)
            if (!fill(deadline)) return false;
        return buffer_.empty();
    }
    bool at_end() const { return end_; }

private:
    bool fill(std::chrono::steady_clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) return true;
        if (r <= 0) return false;
        char chunk[65536];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) return true;
        if (n <= 0) {
            end_ = true;
            return true;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    std::string buffer_;
    bool end_ = false;
};

}  // namespace zeph::test
