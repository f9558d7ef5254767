// Waiting for something another thread or process brings about, without guessing how long.
#pragma once

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/platform.h"

namespace zeph::test {

// Checks `done` until it holds or `timeout` has passed; gives its last answer.
template <class Pred>
bool wait_until(Pred done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Checks `done` until it holds; gives up only when `progress` has given the same value for
// `stall`: long work on a busy machine may take as long as it takes while it moves.
template <class Pred, class Progress>
bool wait_while_moving(Pred done, Progress progress, std::chrono::milliseconds stall) {
    auto last = progress();
    auto deadline = std::chrono::steady_clock::now() + stall;
    for (;;) {
        if (done()) return true;
        if (auto now = progress(); now != last) {
            last = now;
            deadline = std::chrono::steady_clock::now() + stall;
        }
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The state letter of a process from /proc ('R', 'S', 'Z', ...), or 0 when there is none.
inline char process_state(long pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[1024];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return 0;
    std::string stat(buf, static_cast<size_t>(n));
    auto paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
}

// Gone, or a zombie that is not ours to reap: nothing of it runs any more. The state is the
// main thread's, which turns zombie while the other threads may still be ending (and holding
// the descriptors they share), so those must be gone too.
inline bool process_ended(long pid) {
    char s = process_state(pid);
    if (s == 0 || s == 'X') return true;
    if (s != 'Z') return false;
    DIR* tasks = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!tasks) return true;
    int threads = 0;
    while (dirent* e = ::readdir(tasks))
        if (e->d_name[0] != '.') ++threads;
    ::closedir(tasks);
    return threads <= 1;
}

// The text of a file of /proc, or "" once it cannot be read: it fails to read (ESRCH) when its
// process ends after the open, which a stream would throw.
inline std::string proc_text(const std::filesystem::path& path) { return platform::read_file(path).value_or(std::string()); }

// The /proc folders of the processes that `keep` takes.
template <class Keep>
std::vector<std::filesystem::path> processes_where(Keep keep) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator("/proc", ec))
        if (std::isdigit(static_cast<unsigned char>(e.path().filename().c_str()[0])) && keep(e.path())) found.push_back(e.path());
    return found;
}

// The command lines of the processes whose arguments contain `text`, a line each.
inline std::string processes_with(const std::string& text) {
    std::string found;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        std::string cmdline = proc_text(e.path() / "cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find(text) != std::string::npos) found += cmdline + "\n";
    }
    return found;
}

}  // namespace zeph::test
