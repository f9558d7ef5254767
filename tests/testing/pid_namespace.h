// Pid reuse on demand: a test runs again inside a pid namespace of its own (as root, through
// `unshare`), where it chooses the next pid by writing /proc/sys/kernel/ns_last_pid and so can
// hand a pid that one of its processes had to an unrelated process.
//
//     if (!test::in_own_pid_namespace()) return test::rerun_in_own_pid_namespace();
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/wait.h"

namespace zeph::test {

inline constexpr const char* kPidNamespaceMark = "ZEPH_TEST_OWN_PID_NAMESPACE";

inline bool in_own_pid_namespace() { return std::getenv(kPidNamespaceMark) != nullptr; }

// Runs `argv` and gives its exit code, or -1 when it could not run.
inline int run_program(const std::vector<std::string>& args) {
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the current test again in a new pid and mount namespace with its own /proc, and fails
// when it fails there. Skips where no such namespace can be made.
inline void rerun_in_own_pid_namespace() {
    if (::geteuid() != 0 || run_program({"unshare", "--pid", "--fork", "--mount-proc", "true"}) != 0)
        GTEST_SKIP() << "needs root and unshare for a pid namespace of its own";
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::fflush(stdout);
    EXPECT_EQ(run_program({"unshare", "--pid", "--fork", "--mount-proc", "--kill-child", "env",
                           std::string(kPidNamespaceMark) + "=1", exe, filter}),
              0)
        << "the test failed in its own pid namespace (its output is above)";
}

// A session of someone else's: a new session leader that was given `pid`, with a job of its own
// beside it, both sleeping. Ended when this goes.
class Bystander {
public:
    // Inside the test's own pid namespace only; check started() after.
    explicit Bystander(pid_t pid) {
        for (int attempt = 0; attempt < 20 && leader_ != pid; ++attempt) {
            end();
            std::ofstream("/proc/sys/kernel/ns_last_pid") << (pid - 1);
            int report[2];
            if (::pipe(report) != 0) return;
            leader_ = ::fork();
            if (leader_ == 0) {
                ::close(report[0]);
                if (::getpid() != pid) ::_exit(0);
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                ::setsid();
                ::dup2(report[1], 1);
                ::execl("/bin/sh", "sh", "-c", "sleep 300 & echo $!; exec >&-; wait", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            ::close(report[1]);
            char line[32] = {};
            if (leader_ == pid) {
                const ssize_t got = ::read(report[0], line, sizeof line - 1);
                if (got > 0) job_ = std::atoi(line);
            }
            ::close(report[0]);
        }
    }
    ~Bystander() { end(); }
    Bystander(const Bystander&) = delete;
    Bystander& operator=(const Bystander&) = delete;

    bool started() const { return leader_ > 0 && job_ > 0; }
    pid_t leader() const { return leader_; }
    pid_t job() const { return job_; }
    // Neither of them has ended within `grace` (long enough for a signal already sent to land).
    bool alive(std::chrono::milliseconds grace = std::chrono::milliseconds(500)) const {
        return !wait_until([&] { return process_ended(leader_) || process_ended(job_); }, grace);
    }

private:
    void end() {
        if (job_ > 0) ::kill(job_, SIGKILL);
        if (leader_ > 0) {
            ::kill(leader_, SIGKILL);
            while (::waitpid(leader_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        leader_ = -1;
        job_ = -1;
    }

    pid_t leader_ = -1;
    pid_t job_ = -1;
};

}  // namespace zeph::test
