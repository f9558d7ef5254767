#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <vector>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include "mux/cli/console.h"

namespace zeph::mux::cli {
namespace {

// Read by the signal handler, so plain globals: one raw console per process at a time.
termios saved_settings{};
volatile sig_atomic_t raw_active = 0;
constexpr std::array<int, 3> RESTORING_SIGNALS{SIGTERM, SIGHUP, SIGINT};
std::array<struct sigaction, 3> previous_actions{};

extern "C" void restore_then_die(int sig) {
    if (raw_active) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
    ::signal(sig, SIG_DFL);
    ::raise(sig);  // delivered with the default action once this handler returns
}

void install_handlers() {
    struct sigaction action {};
    action.sa_handler = restore_then_die;
    sigemptyset(&action.sa_mask);
    for (int sig : RESTORING_SIGNALS) sigaddset(&action.sa_mask, sig);
    for (size_t i = 0; i < RESTORING_SIGNALS.size(); ++i) ::sigaction(RESTORING_SIGNALS[i], &action, &previous_actions[i]);
}

void remove_handlers() {
    for (size_t i = 0; i < RESTORING_SIGNALS.size(); ++i) ::sigaction(RESTORING_SIGNALS[i], &previous_actions[i], nullptr);
}

bool same_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

void put_back() {
    int rc;
    do {
        rc = ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
    } while (rc != 0 && errno == EINTR);
}

bool wait_writable(int fd) {
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
        int r = ::poll(&p, 1, -1);
        if (r < 0 && errno == EINTR) continue;
        return r > 0 && (p.revents & POLLOUT);
    }
}

void write_all(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && wait_writable(fd)) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

std::optional<ConsoleSize> console_size() {
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return std::nullopt;
    if (ws.ws_row == 0 && ws.ws_col == 0) return std::nullopt;  // a terminal nobody sized yet
    return ConsoleSize{std::max<std::uint16_t>(ws.ws_row, 1), std::max<std::uint16_t>(ws.ws_col, 1)};
}

RawConsole::RawConsole(RawConsole&& other) noexcept : active_(std::exchange(other.active_, false)) {}

RawConsole::~RawConsole() { restore(); }

void RawConsole::restore() {
    if (!active_) return;
    active_ = false;
    put_back();
    raw_active = 0;
    remove_handlers();
}

Expected<RawConsole> enable_raw_console() {
    termios current{};
    if (::tcgetattr(STDIN_FILENO, &current) != 0) return fail(Error::from_os(errno));
    saved_settings = current;
    // The handlers come first, so that a signal in the middle finds the way back.
    raw_active = 1;
    install_handlers();
    auto undo = [](int code) {
        put_back();
        raw_active = 0;
        remove_handlers();
        return fail(Error::from_os(code));
    };

    termios raw = current;
    ::cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    int rc;
    do {
        rc = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return undo(errno);
    // tcsetattr succeeds when any of the changes took; only all of them make raw mode.
    termios now{};
    if (::tcgetattr(STDIN_FILENO, &now) != 0) return undo(errno);
    if (!same_mode(now, raw)) return undo(EINVAL);

    RawConsole console;
    console.active_ = true;
    return console;
}

void restore_console(RawConsole& console) { console.restore(); }

Expected<ConsoleWake> wait_for_reading(Connection& connection, bool with_input) {
    pollfd fds[2] = {{connection.native_handle(), POLLIN, 0}, {with_input ? STDIN_FILENO : -1, POLLIN, 0}};
    for (;;) {
        int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return fail(Error::from_os(errno, "poll"));
        // An end, an error or a closed descriptor is for the read to find.
        return ConsoleWake{.input = fds[1].revents != 0, .connection = fds[0].revents != 0};
    }
}

Expected<std::size_t> read_console_input(std::span<char> out) {
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, out.data(), out.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(Error::from_os(errno, "read"));
        return static_cast<std::size_t>(n);
    }
}

void write_stdout(std::string_view bytes) { write_all(STDOUT_FILENO, bytes); }
void write_stderr(std::string_view bytes) { write_all(STDERR_FILENO, bytes); }

void write_stdout(std::span<const std::string_view> pieces) {
    std::vector<iovec> iov;
    iov.reserve(pieces.size());
    for (auto piece : pieces)
        if (!piece.empty()) iov.push_back({const_cast<char*>(piece.data()), piece.size()});
    size_t first = 0;
    while (first < iov.size()) {
        int count = static_cast<int>(std::min<size_t>(iov.size() - first, IOV_MAX));
        ssize_t n = ::writev(STDOUT_FILENO, iov.data() + first, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && wait_writable(STDOUT_FILENO)) continue;
        if (n <= 0) return;
        auto done = static_cast<size_t>(n);
        while (first < iov.size() && done >= iov[first].iov_len) done -= iov[first++].iov_len;
        if (done > 0) {
            iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + done;
            iov[first].iov_len -= done;
        }
    }
}

}  // namespace zeph::mux::cli
