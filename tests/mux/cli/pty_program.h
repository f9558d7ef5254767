// A program run in a pseudo-terminal of its own, as a user's console would run it: the test
// types into it, resizes it, reads what it shows and sees how it ended.
#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "testing/wait.h"

namespace zeph::mux::test {

// The settings a fresh console starts with: cooked, echoing, with signals from keys.
inline termios cooked_settings() {
    termios t{};
    t.c_iflag = ICRNL | IXON | IUTF8;
    t.c_oflag = OPOST | ONLCR;
    t.c_cflag = CS8 | CREAD;
    t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN | ECHOCTL | ECHOKE;
    t.c_cc[VINTR] = 3;
    t.c_cc[VQUIT] = 28;
    t.c_cc[VERASE] = 127;
    t.c_cc[VKILL] = 21;
    t.c_cc[VEOF] = 4;
    t.c_cc[VMIN] = 1;
    t.c_cc[VSUSP] = 26;
    ::cfsetispeed(&t, B38400);
    ::cfsetospeed(&t, B38400);
    return t;
}

inline bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

class PtyProgram {
public:
    PtyProgram(std::vector<std::string> argv, unsigned short rows, unsigned short cols) {
        termios settings = cooked_settings();
        winsize size{rows, cols, 0, 0};
        pid_ = ::forkpty(&master_, nullptr, &settings, &size);
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
        ::pipe2(stop_, O_CLOEXEC);
        reader_ = std::thread([this] { pump(); });
    }
    ~PtyProgram() {
        if (!status_) {
            ::kill(pid_, SIGKILL);
            wait_exit(std::chrono::seconds(5));
        }
        char c = 's';
        ssize_t ignored = ::write(stop_[1], &c, 1);
        (void)ignored;
        reader_.join();
        ::close(master_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }

    pid_t pid() const { return pid_; }

    void type(std::string_view bytes) {
        ssize_t n = ::write(master_, bytes.data(), bytes.size());
        (void)n;
    }
    void resize(unsigned short rows, unsigned short cols) {
        winsize size{rows, cols, 0, 0};
        ::ioctl(master_, TIOCSWINSZ, &size);
    }
    // The terminal's settings, as the program left them.
    termios settings() const {
        termios t{};
        ::tcgetattr(master_, &t);
        return t;
    }

    std::string output() {
        std::lock_guard lock(mutex_);
        return output_;
    }
    bool wait_output(std::string_view needle, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return zeph::test::wait_until([&] { return output().find(needle) != std::string::npos; }, timeout);
    }

    // The exit code, or 128 + the signal that ended it; nothing while it runs. Once it has
    // ended, everything it wrote has been read.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        zeph::test::wait_until(
            [&] {
                if (!status_) {
                    int status = 0;
                    if (::waitpid(pid_, &status, WNOHANG) == pid_)
                        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                }
                std::lock_guard lock(mutex_);
                return status_.has_value() && drained_;
            },
            timeout);
        return status_;
    }

private:
    void pump() {
        char buf[4096];
        for (;;) {
            pollfd fds[2] = {{master_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                ssize_t n = ::read(master_, buf, sizeof buf);
                if (n <= 0) {
                    {
                        std::lock_guard lock(mutex_);
                        drained_ = true;
                    }
                    // The program closed the terminal; keep waiting for the stop.
                    pollfd stop{stop_[0], POLLIN, 0};
                    ::poll(&stop, 1, -1);
                    return;
                }
                std::lock_guard lock(mutex_);
                output_.append(buf, static_cast<size_t>(n));
            }
        }
    }

    pid_t pid_ = -1;
    int master_ = -1;
    int stop_[2] = {-1, -1};
    std::thread reader_;
    std::mutex mutex_;
    std::string output_;
    std::optional<int> status_;
    bool drained_ = false;
};

}  // namespace zeph::mux::test
