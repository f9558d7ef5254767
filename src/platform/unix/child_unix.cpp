#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/unix/exec_image.h"

namespace zeph::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The parent-death signal follows the thread that forked, not the process: a child started
// from a short-lived thread would be killed when that thread ends. So every fork happens on
// one thread that lives as long as the program.
class Spawner {
public:
    static Spawner& instance() {
        static Spawner* spawner = new Spawner();  // never destroyed: children may outlive main's statics
        return *spawner;
    }

    void run(const std::function<void()>& job) {
        if (std::this_thread::get_id() == thread_id_) {
            job();
            return;
        }
        bool done = false;
        std::unique_lock lock(mutex_);
        jobs_.push_back([&] {
            job();
            std::lock_guard inner(mutex_);
            done = true;
            done_cv_.notify_all();
        });
        cv_.notify_one();
        done_cv_.wait(lock, [&] { return done; });
    }

private:
    Spawner() {
        std::thread thread([this] {
            ::pthread_setname_np(::pthread_self(), "zeph-spawner");
            for (;;) {
                std::function<void()> job;
                {
                    std::unique_lock lock(mutex_);
                    cv_.wait(lock, [&] { return !jobs_.empty(); });
                    job = std::move(jobs_.front());
                    jobs_.pop_front();
                }
                job();
            }
        });
        thread_id_ = thread.get_id();
        thread.detach();
    }

    std::mutex mutex_;
    std::condition_variable cv_, done_cv_;
    std::deque<std::function<void()>> jobs_;
    std::thread::id thread_id_;
};

// The groups our children lead, killed when the program exits: the parent-death signal reaches
// only the leader, and what it started (git's HTTP helper, a build's daemons) would live on.
class LiveGroups {
public:
    static LiveGroups& instance() {
        static LiveGroups* groups = [] {
            auto* made = new LiveGroups();  // never destroyed: the exit handler needs it
            std::atexit([] { LiveGroups::instance().kill_all(); });
            return made;
        }();
        return *groups;
    }
    // Held by a spawn from before its fork until its group is added. The exit handler then
    // either waits for that group and kills it, or comes first, and no group starts after it:
    // a child forked while the program ends would otherwise outlive it unseen.
    std::unique_lock<std::mutex> hold() { return std::unique_lock(mutex_); }
    bool ending(const std::unique_lock<std::mutex>&) const { return ending_; }
    void add(const std::unique_lock<std::mutex>&, pid_t group) { groups_.push_back(group); }
    void remove(pid_t group) {
        std::lock_guard lock(mutex_);
        std::erase(groups_, group);
    }

private:
    void kill_all() {
        std::lock_guard lock(mutex_);
        ending_ = true;
        for (pid_t group : groups_) ::kill(-group, SIGKILL);
        groups_.clear();
    }
    std::mutex mutex_;
    std::vector<pid_t> groups_;
    bool ending_ = false;
};

ExitStatus status_of(int raw) {
    ExitStatus s;
    if (WIFEXITED(raw)) s.exit_code = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) s.term_signal = WTERMSIG(raw);
    return s;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

struct Pipe {
    int parent = -1;
    int child = -1;
};

// A pipe whose child end is a standard stream; both ends close on exec in the parent.
Expected<Pipe> make_pipe(bool child_reads) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(Error::from_os(errno, "pipe"));
    Pipe p = child_reads ? Pipe{fds[1], fds[0]} : Pipe{fds[0], fds[1]};
    p.parent = detail::move_above_stdio(p.parent);
    p.child = detail::move_above_stdio(p.child);
    return p;
}

}  // namespace

Expected<ChildProcess> ChildProcess::spawn(const ProcessSpec& spec, const ChildOptions& options) {
    auto img = detail::prepare(spec);
    if (!img) return fail(img.error());
    const std::string cwd = spec.cwd ? spec.cwd->string() : std::string();
    std::unique_lock<std::mutex> groups_held;
    if (options.own_process_group) {
        groups_held = LiveGroups::instance().hold();
        if (LiveGroups::instance().ending(groups_held)) return fail(ErrorKind::Interrupted, "the program is ending");
    }

    // Every descriptor the child needs, made before fork; all close on exec.
    std::vector<int> to_close;
    auto cleanup = [&] {
        for (int fd : to_close)
            if (fd >= 0) ::close(fd);
    };
    int devnull = -1;
    if (options.in == Stdio::Null || options.out == Stdio::Null || options.err == Stdio::Null) {
        devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (devnull < 0) return fail(Error::from_os(errno, "/dev/null"));
        devnull = detail::move_above_stdio(devnull);
        to_close.push_back(devnull);
    }
    Pipe in, out, err;
    auto open_pipe = [&](Stdio kind, bool child_reads, Pipe& p) -> Expected<void> {
        if (kind != Stdio::Pipe) return {};
        auto made = make_pipe(child_reads);
        if (!made) return fail(made.error());
        p = *made;
        to_close.push_back(p.child);
        return {};
    };
    if (auto r = open_pipe(options.in, true, in); !r) return cleanup(), fail(r.error());
    if (auto r = open_pipe(options.out, false, out); !r) return cleanup(), close_fd(in.parent), fail(r.error());
    if (!options.err_to_out) {
        if (auto r = open_pipe(options.err, false, err); !r)
            return cleanup(), close_fd(in.parent), close_fd(out.parent), fail(r.error());
    }
    auto report = make_pipe(false);
    if (!report) return cleanup(), close_fd(in.parent), close_fd(out.parent), close_fd(err.parent), fail(report.error());

    auto target = [&](Stdio kind, const Pipe& p) { return kind == Stdio::Pipe ? p.child : kind == Stdio::Null ? devnull : -1; };
    const int fd0 = target(options.in, in);
    const int fd1 = target(options.out, out);
    const int fd2 = options.err_to_out ? fd1 : target(options.err, err);
    const pid_t parent = ::getpid();

    pid_t pid = -1;
    int fork_errno = 0;
    Spawner::instance().run([&] {
        pid = ::fork();
        if (pid < 0) {
            fork_errno = errno;
            return;
        }
        if (pid != 0) return;
        // The child: only async-signal-safe calls from here on.
        reset_signals_for_exec();
        if (options.own_process_group) ::setpgid(0, 0);
        if (options.die_with_parent) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
        }
        if (fd0 >= 0) ::dup2(fd0, 0);
        if (fd1 >= 0) ::dup2(fd1, 1);
        if (fd2 >= 0) ::dup2(fd2, 2);
        int report_fd = report->child;
        if (options.pass_fd >= 0) {
            if (report_fd == 3) report_fd = ::fcntl(3, F_DUPFD_CLOEXEC, 4);
            if (options.pass_fd == 3) ::fcntl(3, F_SETFD, 0);
            else
                ::dup2(options.pass_fd, 3);
            close_descriptors_from(4, report_fd);
        } else {
            close_descriptors_from(3, report_fd);
        }
        int e = 0;
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) e = errno;
        if (e == 0) {
            ::execve(img->program.c_str(), img->argv.data(), img->env_ptr());
            e = errno;
        }
        ssize_t ignored = ::write(report_fd, &e, sizeof e);
        (void)ignored;
        ::_exit(127);
    });
    cleanup();
    ::close(report->child);
    if (pid < 0) {
        close_fd(in.parent), close_fd(out.parent), close_fd(err.parent), ::close(report->parent);
        return fail(Error::from_os(fork_errno, "fork"));
    }
    // Also done in the parent, so a signal to the group right after spawn cannot miss it.
    if (options.own_process_group) {
        ::setpgid(pid, pid);
        LiveGroups::instance().add(groups_held, pid);
        groups_held.unlock();
    }

    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(report->parent, &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    ::close(report->parent);

    ChildProcess child;
    child.pid_ = pid;
    child.group_ = options.own_process_group;
    child.in_ = in.parent;
    child.out_ = out.parent;
    child.err_ = err.parent;
    if (n == static_cast<ssize_t>(sizeof child_errno) && child_errno != 0) {
        (void)child.wait();  // reaped only: the failed exec is what went wrong
        return fail(Error::from_os(child_errno, img->program));
    }
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      group_(other.group_),
      status_(other.status_),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        drop();
        pid_ = std::exchange(other.pid_, -1);
        group_ = other.group_;
        status_ = other.status_;
        in_ = std::exchange(other.in_, -1);
        out_ = std::exchange(other.out_, -1);
        err_ = std::exchange(other.err_, -1);
    }
    return *this;
}

ChildProcess::~ChildProcess() { drop(); }

void ChildProcess::drop() {
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
    if (pid_ < 0) return;
    if (group_) LiveGroups::instance().remove(pid_);
    if (!status_) {
        (void)kill();
        int raw = 0;
        pid_t got;
        do {
            got = ::waitpid(pid_, &raw, WNOHANG);
        } while (got < 0 && errno == EINTR);
        // Killed but not gone yet (a driver can hold it for a moment): reap it elsewhere.
        if (got == 0) {
            std::thread([pid = pid_] {
                int ignored = 0;
                while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        }
    }
    pid_ = -1;
}

void ChildProcess::close_stdin() { close_fd(in_); }

std::optional<ExitStatus> ChildProcess::try_wait() {
    if (status_ || pid_ < 0) return status_;
    int raw = 0;
    pid_t got;
    do {
        got = ::waitpid(pid_, &raw, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == pid_) status_ = status_of(raw);
    return status_;
}

Expected<ExitStatus> ChildProcess::wait() {
    if (status_) return *status_;
    if (pid_ < 0) return fail(ErrorKind::InvalidInput, "no child process");
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0) {
        if (errno != EINTR) return fail(Error::from_os(errno, "waitpid"));
    }
    status_ = status_of(raw);
    return *status_;
}

Expected<std::optional<ExitStatus>> ChildProcess::wait_for(std::chrono::milliseconds limit) {
    if (auto s = try_wait()) return s;
    if (pid_ < 0) return fail(ErrorKind::InvalidInput, "no child process");
    const auto deadline = Clock::now() + limit;
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    for (;;) {
        if (auto s = try_wait()) {
            if (pidfd >= 0) ::close(pidfd);
            return s;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        } else {
            // Kernels without pidfds: look again every 10 ms.
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    return std::optional<ExitStatus>{};
}

Expected<void> ChildProcess::signal(int signo) {
    if (pid_ < 0 || status_) return {};
    // Not reaped yet, so neither the pid nor the group id can belong to anybody else.
    if (::kill(group_ ? -pid_ : pid_, signo) != 0 && errno != ESRCH) return fail(Error::from_os(errno, "kill"));
    return {};
}

Expected<void> ChildProcess::kill() { return signal(SIGKILL); }

Expected<int> ChildProcess::exit_descriptor() const {
    if (pid_ < 0) return fail(ErrorKind::InvalidInput, "no child process");
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (fd < 0) return fail(Error::from_os(errno, "pidfd_open"));
    return fd;
}

Expected<ProcessResult> run_capture(const ProcessSpec& spec, std::string_view input,
                                    std::optional<std::chrono::milliseconds> time_limit) {
    return run_capture(spec, input, CaptureOptions{.time_limit = time_limit});
}

Expected<int> pipe_holding(std::string_view data) {
    if (data.size() > 65536) return fail(ErrorKind::InvalidInput, "too much for a pipe");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(Error::from_os(errno, "pipe"));
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fds[1], data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = errno;
            ::close(fds[0]);
            ::close(fds[1]);
            return fail(Error::from_os(e, "pipe"));
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
    return fds[0];
}

void close_descriptor(int fd) {
    if (fd >= 0) ::close(fd);
}

Expected<ProcessResult> run_capture(const ProcessSpec& spec, std::string_view input, const CaptureOptions& capture) {
    const auto time_limit = capture.time_limit;
    ChildOptions options;
    options.in = Stdio::Pipe;
    options.out = Stdio::Pipe;
    options.err = Stdio::Pipe;
    // With a limit, whatever the program started goes down with it.
    options.own_process_group = time_limit.has_value() || capture.own_process_group;
    options.die_with_parent = true;
    options.pass_fd = capture.pass_fd;
    auto child = ChildProcess::spawn(spec, options);
    if (!child) return fail(child.error());

    const auto deadline = time_limit ? Clock::now() + *time_limit : Clock::time_point::max();
    ProcessResult result;
    int in_fd = child->take_stdin();
    int out_fd = child->take_stdout();
    int err_fd = child->take_stderr();
    size_t written = 0;
    if (input.empty()) {
        close_fd(in_fd);
    } else {
        ::fcntl(in_fd, F_SETFL, ::fcntl(in_fd, F_GETFL) | O_NONBLOCK);
    }
    bool timed_out = false;
    char buf[65536];
    while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
        pollfd fds[3];
        int count = 0;
        auto add = [&](int fd, short events) {
            if (fd >= 0) fds[count++] = pollfd{fd, events, 0};
        };
        add(in_fd, POLLOUT);
        add(out_fd, POLLIN);
        add(err_fd, POLLIN);
        int wait_ms = -1;
        if (time_limit) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                timed_out = true;
                break;
            }
            wait_ms = static_cast<int>(std::min<long long>(left, 60'000));
        }
        if (::poll(fds, static_cast<nfds_t>(count), wait_ms) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            int fd = fds[i].fd;
            if (fd == in_fd) {
                ssize_t n = ::write(in_fd, input.data() + written, input.size() - written);
                if (n > 0) written += static_cast<size_t>(n);
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) close_fd(in_fd);
            } else {
                ssize_t n = ::read(fd, buf, sizeof buf);
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                if (n <= 0) {
                    close_fd(fd == out_fd ? out_fd : err_fd);
                } else {
                    (fd == out_fd ? result.out : result.err).append(buf, static_cast<size_t>(n));
                }
            }
        }
    }
    close_fd(in_fd);
    close_fd(out_fd);
    close_fd(err_fd);
    if (!timed_out && time_limit) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        auto ended = child->wait_for(std::max(left, std::chrono::milliseconds(0)));
        if (!ended) return fail(ended.error());
        if (!*ended) timed_out = true;
        else
            return ProcessResult{(*ended)->exit_code, (*ended)->term_signal, std::move(result.out), std::move(result.err)};
    }
    if (timed_out) {
        (void)child->kill();
        (void)child->wait();
        const auto ms = time_limit->count();
        const std::string limit = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
        return fail(ErrorKind::TimedOut, spec.program.string() + " timed out after " + limit);
    }
    auto ended = child->wait();
    if (!ended) return fail(ended.error());
    result.exit_code = ended->exit_code;
    result.term_signal = ended->term_signal;
    return result;
}

Expected<fs::path> private_temp_dir() {
    fs::path dir;
    if (auto x = env_var("XDG_RUNTIME_DIR"); x && !x->empty() && (*x)[0] == '/') {
        dir = fs::path(*x) / "zephforge";
    } else {
        auto home = home_dir();
        if (!home) return fail(ErrorKind::NotFound, "no home folder for the private folder");
        dir = *home / ".cache" / "ZephForge";
        if (auto made = make_directories(dir.parent_path()); !made) return fail(made.error());
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(Error::from_os(errno, dir.string()));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return fail(Error::from_os(errno, dir.string()));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return fail(ErrorKind::PermissionDenied, dir.string() + " is not a private folder of this user");
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return fail(Error::from_os(errno, dir.string()));
    return dir;
}

}  // namespace zeph::platform
