// Pseudo-terminals on a POSIX system: a master from posix_openpt, processes started with fork
// and execve in a session of their own, one reaper thread per process.
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>

#include "ferrule_pty/pty.h"
#include "platform/platform.h"
#include "support/quote.h"

namespace ferrule::pty {
namespace {

using zeph::Error;
using zeph::ErrorKind;
using zeph::Expected;
using zeph::fail;

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// The terminal's "released" signal, shared by its readers and writers: an event counter that
// becomes readable when the terminal is released and, never read, stays so, so every poll on it
// wakes, now and later. One descriptor a terminal: a daemon keeps many terminals.
class Hangup {
public:
    static Expected<std::shared_ptr<Hangup>> create() {
        int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fd < 0) return fail(Error::from_os(errno, "eventfd"));
        auto h = std::make_shared<Hangup>();
        h->event_.reset(fd);
        return h;
    }
    void fire() {
        std::lock_guard lock(mutex_);
        if (fired_.exchange(true)) return;
        const std::uint64_t one = 1;
        (void)!::write(event_.get(), &one, sizeof one);
    }
    // Cheaper than a poll, for callers that try the terminal before they wait.
    bool fired() const { return fired_.load(); }
    int read_fd() const { return event_.get(); }

private:
    std::atomic<bool> fired_{false};
    std::mutex mutex_;
    Fd event_;
};

// The master's one descriptor, shared by the terminal, its reader and its writer.
using SharedFd = std::shared_ptr<const Fd>;

// Waits until `fd` is ready for `events` (true) or the terminal was released (false).
Expected<bool> wait_ready(int fd, short events, const Hangup& hangup) {
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {hangup.read_fd(), POLLIN, 0}};
        int rc = ::poll(fds, 2, -1);
        if (rc < 0) {
            if (errno == EINTR) continue;
            return fail(Error::from_os(errno, "poll"));
        }
        if (fds[1].revents != 0) return false;
        if (fds[0].revents != 0) return true;
    }
}

class PosixReader final : public ByteReader {
public:
    PosixReader(SharedFd fd, std::shared_ptr<Hangup> hangup) : fd_(std::move(fd)), hangup_(std::move(hangup)) {}

    Expected<std::size_t> read(std::span<char> buffer) override {
        for (;;) {
            auto ready = wait_ready(fd_->get(), POLLIN, *hangup_);
            if (!ready) return fail(ready.error());
            if (!*ready) return std::size_t{0};
            ssize_t n = ::read(fd_->get(), buffer.data(), buffer.size());
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno == EINTR || errno == EAGAIN) continue;
            // The slave side is gone and everything it wrote has been read.
            if (errno == EIO) return std::size_t{0};
            return fail(Error::from_os(errno));
        }
    }

    WaitHandles wait_handles() const override { return WaitHandles{fd_->get(), hangup_->read_fd()}; }

private:
    SharedFd fd_;
    std::shared_ptr<Hangup> hangup_;
};

class PosixWriter final : public ByteWriter {
public:
    PosixWriter(SharedFd fd, std::shared_ptr<Hangup> hangup) : fd_(std::move(fd)), hangup_(std::move(hangup)) {}

    // The terminal usually has room: the write is tried first and the poll only waits when not.
    Expected<std::size_t> write(std::string_view data) override {
        if (data.empty()) return std::size_t{0};
        for (;;) {
            auto n = try_write(data);
            if (!n || *n > 0) return n;
            auto ready = wait_ready(fd_->get(), POLLOUT, *hangup_);
            if (!ready) return fail(ready.error());
            if (!*ready) return fail(Error::from_os(EPIPE));
        }
    }
    Expected<void> flush() override { return {}; }

    Expected<std::size_t> try_write(std::string_view data) override {
        if (hangup_->fired()) return fail(Error::from_os(EPIPE));
        for (;;) {
            ssize_t n = ::write(fd_->get(), data.data(), data.size());
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno == EINTR) continue;
            if (errno == EAGAIN) return std::size_t{0};
            return fail(Error::from_os(errno));
        }
    }

private:
    SharedFd fd_;
    std::shared_ptr<Hangup> hangup_;
};

// What /proc/<pid>/stat says of a process.
struct ProcStat {
    char state = '?';
    pid_t ppid = 0;
    pid_t session = 0;
    unsigned long long start_time = 0;  // clock ticks after boot: a pid's start time tells reuse
};

std::optional<ProcStat> read_stat(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buf[1024];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    buf[n] = '\0';
    // The command name may hold blanks and parentheses: the fields start after the last ')'.
    const char* close_paren = std::strrchr(buf, ')');
    if (!close_paren) return std::nullopt;
    ProcStat stat;
    int ppid = 0, sid = 0;
    // state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt utime stime
    // cutime cstime priority nice num_threads itrealvalue starttime
    if (std::sscanf(close_paren + 1, " %c %d %*d %d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                    &stat.state, &ppid, &sid, &stat.start_time) != 4)
        return std::nullopt;
    stat.ppid = static_cast<pid_t>(ppid);
    stat.session = static_cast<pid_t>(sid);
    return stat;
}

bool is_dead(const ProcStat& stat) { return stat.state == 'Z' || stat.state == 'X'; }

// Calls `f(pid, stat)` for every process in /proc.
template <class F>
void for_each_process(F&& f) {
    DIR* dir = ::opendir("/proc");
    if (!dir) return;
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        long value = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || value <= 0) continue;
        const auto pid = static_cast<pid_t>(value);
        if (auto stat = read_stat(pid)) f(pid, *stat);
    }
    ::closedir(dir);
}

// One started process and the processes of its session. While the leader is not reaped (a
// zombie at worst) its pid and session id are ours, so the session is found by its id and each
// member found is remembered with its start time. Once the leader is reaped its pid and session
// id may go to anyone: only the remembered members are signalled then, each checked again by
// start time, together with the processes they start later. All of it under `mutex`.
struct ChildState {
    explicit ChildState(pid_t p) : pid(p) {}
    const pid_t pid;
    std::mutex mutex;
    std::condition_variable ended;
    bool reaped = false;
    std::optional<ExitStatus> status;          // nothing when someone else reaped it
    std::map<pid_t, unsigned long long> members;  // pid -> start time, the leader left out

    // Sends `sig` to the leader unless it is reaped (false then) and to every member of its
    // session. Members forked meanwhile are caught by the next round; a round that finds no one
    // new ends it.
    bool signal(int sig) {
        std::lock_guard lock(mutex);
        const bool leader_signalled = !reaped;
        if (leader_signalled) ::kill(pid, sig);
        std::set<pid_t> signalled;
        for (int round = 0; round < 64; ++round) {
            refresh_members();
            bool found_new = false;
            for (const auto& [member, start] : members) {
                if (signalled.count(member)) continue;
                // The last check, as near the signal as it can be.
                auto stat = read_stat(member);
                if (!stat || stat->start_time != start || is_dead(*stat)) continue;
                ::kill(member, sig);
                signalled.insert(member);
                found_new = true;
            }
            if (!found_new) break;
        }
        return leader_signalled;
    }

    // True once the leader is reaped and no member lives on: nothing is left to signal.
    bool gone() {
        std::lock_guard lock(mutex);
        if (!reaped) return false;
        refresh_members();
        return members.empty();
    }

    // Drops the members that ended (or whose pid now names another process), then adds, before
    // the reap, every live process of the session and, after it, the children of the members (a
    // child starts after its parent).
    void refresh_members() {
        std::erase_if(members, [](const auto& member) {
            auto stat = read_stat(member.first);
            return !stat || stat->start_time != member.second || is_dead(*stat);
        });
        if (reaped && members.empty()) return;
        for_each_process([&](pid_t p, const ProcStat& stat) {
            if (p == pid || is_dead(stat)) return;
            if (!reaped) {
                if (stat.session == pid) members.insert_or_assign(p, stat.start_time);
                return;
            }
            auto parent = members.find(stat.ppid);
            if (parent != members.end() && stat.start_time >= parent->second) members.emplace(p, stat.start_time);
        });
    }
};

void reap(const std::shared_ptr<ChildState>& child) {
    // Wait without reaping, then reap under the lock: while it is a zombie its pid stays ours,
    // and the members its session leaves behind are noted before that ends.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(child->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(child->mutex);
    child->refresh_members();
    int raw = 0;
    pid_t r;
    do {
        r = ::waitpid(child->pid, &raw, 0);
    } while (r < 0 && errno == EINTR);
    if (r == child->pid) {
        if (WIFEXITED(raw)) {
            child->status = ExitStatus{static_cast<std::uint32_t>(WEXITSTATUS(raw)), 0};
        } else if (WIFSIGNALED(raw)) {
            child->status = ExitStatus{static_cast<std::uint32_t>(128 + WTERMSIG(raw)), WTERMSIG(raw)};
        }
    }
    child->reaped = true;
    child->ended.notify_all();
}

class PosixChildKiller final : public ProcessKiller {
public:
    explicit PosixChildKiller(std::shared_ptr<ChildState> state) : state_(std::move(state)) {}

    std::string debug_text() const override { return fmt::format("PtyChildKiller {{ pid: {} }}", state_->pid); }
    Expected<void> kill() override {
        if (!state_->signal(SIGKILL)) return fail(Error::from_os(ESRCH));
        return {};
    }
    std::unique_ptr<ProcessKiller> duplicate() const override { return std::make_unique<PosixChildKiller>(state_); }

private:
    std::shared_ptr<ChildState> state_;
};

class PosixChild final : public ChildProcess {
public:
    explicit PosixChild(std::shared_ptr<ChildState> state) : state_(std::move(state)) {}

    std::string debug_text() const override { return fmt::format("PtyChild {{ pid: {} }}", state_->pid); }
    // Succeeds also when the process has already ended.
    Expected<void> kill() override {
        state_->signal(SIGKILL);
        return {};
    }
    std::unique_ptr<ProcessKiller> duplicate() const override { return std::make_unique<PosixChildKiller>(state_); }

    std::optional<ExitStatus> poll_exit() override {
        std::lock_guard lock(state_->mutex);
        return state_->reaped ? state_->status : std::nullopt;
    }
    Expected<ExitStatus> wait_exit() override {
        std::unique_lock lock(state_->mutex);
        state_->ended.wait(lock, [&] { return state_->reaped; });
        if (!state_->status) return fail(Error::from_os(ECHILD, "waitpid"));
        return *state_->status;
    }
    std::optional<std::uint32_t> pid() const override { return static_cast<std::uint32_t>(state_->pid); }
    std::intptr_t handle() const override { return state_->pid; }

private:
    std::shared_ptr<ChildState> state_;
};

// What a master and its slave share. Released with the last of them: the terminal hangs up.
struct Terminal {
    std::mutex mutex;
    std::shared_ptr<Fd> master;
    PtySize size;
    bool writer_taken = false;
    std::shared_ptr<Hangup> hangup;
    std::vector<std::shared_ptr<ChildState>> children;

    ~Terminal() {
        // Readers and writers return first, so nothing holds the terminal open behind us.
        hangup->fire();
        // Then the whole session is hung up, not only its leader: a shell does not always pass
        // the hangup on to its background jobs. Stopped ones are woken to take it.
        for (auto& child : children) {
            child->signal(SIGHUP);
            child->signal(SIGCONT);
        }
    }
};

class PosixMaster final : public PtyMaster {
public:
    explicit PosixMaster(std::shared_ptr<Terminal> t) : terminal_(std::move(t)) {}

    Expected<void> resize(PtySize size) override {
        std::lock_guard lock(terminal_->mutex);
        winsize ws{size.rows, size.cols, size.pixel_width, size.pixel_height};
        if (::ioctl(terminal_->master->get(), TIOCSWINSZ, &ws) != 0) {
            int e = errno;
            return fail(ErrorKind::Other,
                        fmt::format("failed to resize console to {}x{}: {}", size.cols, size.rows, Error::from_os(e).message), e);
        }
        terminal_->size = size;
        return {};
    }
    PtySize current_size() const override {
        std::lock_guard lock(terminal_->mutex);
        return terminal_->size;
    }
    Expected<std::unique_ptr<ByteReader>> reader() override {
        std::lock_guard lock(terminal_->mutex);
        return std::unique_ptr<ByteReader>(std::make_unique<PosixReader>(terminal_->master, terminal_->hangup));
    }
    Expected<std::unique_ptr<ByteWriter>> writer() override {
        std::lock_guard lock(terminal_->mutex);
        if (terminal_->writer_taken) return fail(ErrorKind::Other, "writer already taken");
        terminal_->writer_taken = true;
        return std::unique_ptr<ByteWriter>(std::make_unique<PosixWriter>(terminal_->master, terminal_->hangup));
    }

private:
    std::shared_ptr<Terminal> terminal_;
};

// Everything the child needs, built before fork: after it the child may only make system calls.
struct ExecImage {
    std::string program;
    std::vector<std::string> arg_storage;
    std::vector<std::string> env_storage;
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::optional<std::string> cwd;
};

Expected<ExecImage> prepare(const PtyCommand& command) {
    if (command.args().empty()) return fail(ErrorKind::InvalidInput, "no program to start");
    for (const auto& arg : command.args())
        if (arg.find('\0') != std::string::npos)
            return fail(ErrorKind::InvalidInput, "invalid encoding for command line argument " + zeph::debug_quoted(arg));
    ExecImage img;
    img.program = search_program(command, command.args()[0]);
    img.arg_storage = command.args();
    img.arg_storage[0] = img.program;
    EnvMap env = command.env();
    if (!env.find("TERM")) env.set("TERM", "xterm-256color");
    for (const auto& [key, entry] : env.entries()) img.env_storage.push_back(entry.name + "=" + entry.value);
    for (auto& a : img.arg_storage) img.argv.push_back(a.data());
    img.argv.push_back(nullptr);
    for (auto& e : img.env_storage) img.envp.push_back(e.data());
    img.envp.push_back(nullptr);
    img.cwd = working_folder(command);
    return img;
}

std::string describe(const ExecImage& img) {
    std::string line;
    for (const auto& a : img.arg_storage) {
        if (!line.empty()) line += ' ';
        line += zeph::debug_quoted(a);
    }
    return fmt::format("execve `{}` in cwd `{}` failed: ", line, zeph::optional_debug_quoted(img.cwd));
}

// What a child that could not start reports through its pipe.
struct StartFailure {
    int step;  // 0: chdir, 1: execve
    int error;
};

[[noreturn]] void run_child(const ExecImage& img, int slave, int report) {
    zeph::platform::reset_signals_for_exec();
    // Keep both above 2, so that putting the slave on 0, 1 and 2 cannot close them.
    if (report < 3) report = ::fcntl(report, F_DUPFD_CLOEXEC, 3);
    if (slave < 3) slave = ::fcntl(slave, F_DUPFD_CLOEXEC, 3);
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    zeph::platform::close_descriptors_from(3, report);
    StartFailure failure{0, 0};
    if (img.cwd && ::chdir(img.cwd->c_str()) != 0) {
        failure.error = errno;
    } else {
        ::execve(img.program.c_str(), img.argv.data(), img.envp.data());
        failure = {1, errno};
    }
    ssize_t ignored = ::write(report, &failure, sizeof failure);
    (void)ignored;
    ::_exit(127);
}

class PosixSlave final : public PtySlave {
public:
    PosixSlave(std::shared_ptr<Terminal> t, Fd slave) : terminal_(std::move(t)), slave_(std::move(slave)) {}

    Expected<std::unique_ptr<ChildProcess>> spawn(PtyCommand command) override {
        std::lock_guard lock(terminal_->mutex);
        auto img = prepare(command);
        if (!img) return fail(img.error());

        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) return fail(Error::from_os(errno, "pipe"));
        Fd report_read(report[0]), report_write(report[1]);

        pid_t pid = ::fork();
        if (pid < 0) return fail(Error::from_os(errno, describe(*img) + "fork"));
        if (pid == 0) run_child(*img, slave_.get(), report_write.get());
        report_write.reset();

        StartFailure failure{};
        ssize_t n;
        do {
            n = ::read(report_read.get(), &failure, sizeof failure);
        } while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(sizeof failure)) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            Error e = failure.step == 0 ? Error::from_os(failure.error, "chdir") : Error::from_os(failure.error);
            return fail(e.kind, describe(*img) + e.message, e.os_code);
        }

        auto state = std::make_shared<ChildState>(pid);
        try {
            std::thread([state] { reap(state); }).detach();
        } catch (const std::system_error& e) {
            // No one could reap it: end it here rather than leave a zombie behind.
            state->signal(SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            return fail(ErrorKind::Other, std::string("cannot start the reaper thread: ") + e.what());
        }
        // Children that ended with nothing of their session left are dropped as others start.
        std::erase_if(terminal_->children, [](const auto& c) { return c->gone(); });
        terminal_->children.push_back(state);
        return std::unique_ptr<ChildProcess>(std::make_unique<PosixChild>(std::move(state)));
    }

private:
    std::shared_ptr<Terminal> terminal_;
    Fd slave_;  // closed with the slave, so that the end of data can come once the children let go
};

Expected<PtyPair> open_posix_pty(PtySize size) {
    auto failed = [](std::string_view step) {
        return fail(ErrorKind::Other, "failed to create pseudo console: " + Error::from_os(errno, step).message, errno);
    };
    int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0) return failed("posix_openpt");
    Fd master(m);
    if (::grantpt(m) != 0) return failed("grantpt");
    if (::unlockpt(m) != 0) return failed("unlockpt");
    char name[128];
    if (::ptsname_r(m, name, sizeof name) != 0) return failed("ptsname");
    // Readers and writers poll first, so no call on it ever blocks.
    if (::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK) != 0) return failed("fcntl");
    winsize ws{size.rows, size.cols, size.pixel_width, size.pixel_height};
    if (::ioctl(m, TIOCSWINSZ, &ws) != 0) return failed("TIOCSWINSZ");
    int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0) return failed(name);
    Fd slave(s);
    auto hangup = Hangup::create();
    if (!hangup) return fail(hangup.error());

    auto terminal = std::make_shared<Terminal>();
    terminal->master = std::make_shared<Fd>(std::move(master));
    terminal->size = size;
    terminal->hangup = std::move(*hangup);
    PtyPair pair;
    pair.slave = std::make_unique<PosixSlave>(terminal, std::move(slave));
    pair.master = std::make_unique<PosixMaster>(std::move(terminal));
    return pair;
}

class PosixBackend final : public PtyBackend {
public:
    Expected<PtyPair> open_pty(PtySize size) override { return open_posix_pty(size); }
};

}  // namespace

std::unique_ptr<PtyBackend> new_pty_backend() { return std::make_unique<PosixBackend>(); }

}  // namespace ferrule::pty
