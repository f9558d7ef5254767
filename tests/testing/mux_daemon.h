// Ends the zeph-mux daemon that a test started, found by its pid file in the test's home
// (~/.zephforge/zeph-mux.pid), however the test ends. Make it after the TempHome.
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "support/utf8.h"
#include "testing/wait.h"

namespace zeph::test {

class DaemonReaper {
public:
    DaemonReaper() : pid_file_(std::filesystem::path(std::getenv("HOME")) / ".zephforge" / "zeph-mux.pid") {}
    ~DaemonReaper() { end(); }
    DaemonReaper(const DaemonReaper&) = delete;
    DaemonReaper& operator=(const DaemonReaper&) = delete;

    // The id in the pid file, once there is one.
    std::optional<long> daemon_pid(std::chrono::milliseconds wait = std::chrono::seconds(10)) const {
        std::optional<long> pid;
        wait_until(
            [&] {
                auto text = platform::read_file(pid_file_);
                if (!text) return false;
                try {
                    pid = std::stol(std::string(trim_unicode_space(*text)));
                } catch (...) {
                    return false;
                }
                return true;
            },
            wait);
        return pid;
    }

    void end() {
        auto pid = daemon_pid(std::chrono::milliseconds(0));
        if (!pid || *pid <= 1) return;
        ::kill(static_cast<pid_t>(*pid), SIGTERM);
        if (!wait_until([&] { return process_ended(*pid); }, std::chrono::seconds(5))) {
            ::kill(static_cast<pid_t>(*pid), SIGKILL);
            wait_until([&] { return process_ended(*pid); }, std::chrono::seconds(5));
        }
    }

private:
    std::filesystem::path pid_file_;
};

}  // namespace zeph::test
