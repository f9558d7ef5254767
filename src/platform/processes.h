// Programs looked up, started, run to their end or kept as children, and the process-wide
// settings every program makes first.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/expected.h"

namespace zeph::platform {

namespace fs = std::filesystem;

// This process's id.
std::uint32_t process_id();

// Looks a program up: a name with a slash is taken as a path; otherwise each folder of
// `search_path` (default: $PATH) is tried in order. Only an executable regular file counts.
std::optional<fs::path> find_program(std::string_view name, std::optional<std::string_view> search_path = std::nullopt);

// A program to start.
struct ProcessSpec {
    fs::path program;                             // a path, or a name looked up on PATH
    std::vector<std::string> args;                // without the program itself
    std::optional<fs::path> cwd;                  // nothing: inherit
    std::optional<std::vector<std::string>> env;  // "KEY=value" entries; nothing: inherit
};

// Starts a program that belongs to nobody: a double fork with a new session, standard
// streams on the null device and every other descriptor closed. It outlives its starter.
// Fails when the program cannot be executed.
Expected<void> spawn_detached(const ProcessSpec& spec);

// Runs a program to its end with `input` on its standard input and collects both outputs.
struct ProcessResult {
    int exit_code = -1;   // the exit status, or -1 when killed by a signal
    int term_signal = 0;  // the signal that ended it, 0 when it exited
    std::string out;
    std::string err;
};
// With a time limit, a program still running when it has passed is killed (with its process
// group) and the run fails with ErrorKind::TimedOut.
Expected<ProcessResult> run_capture(const ProcessSpec& spec, std::string_view input = {},
                                    std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

struct CaptureOptions {
    std::optional<std::chrono::milliseconds> time_limit;
    // The program leads a group of its own (always so with a time limit): whatever it starts
    // goes down with it, also when this program ends.
    bool own_process_group = false;
    int pass_fd = -1;  // handed to the program as its descriptor 3 (see ChildOptions)
};
Expected<ProcessResult> run_capture(const ProcessSpec& spec, std::string_view input, const CaptureOptions& options);

// The read end of a pipe that holds `data` (at most 64 KiB) and is closed for writing: whoever
// reads it first gets the bytes, anyone after gets nothing. Closes on exec unless passed.
Expected<int> pipe_holding(std::string_view data);
void close_descriptor(int fd);

// Where a child's standard stream goes.
enum class Stdio { Null, Pipe, Inherit };

struct ChildOptions {
    Stdio in = Stdio::Null;
    Stdio out = Stdio::Null;
    Stdio err = Stdio::Null;
    bool err_to_out = false;         // standard error onto the output pipe: one live log in order
    bool own_process_group = false;  // the child leads a new group; signals and the drop reach all of it
    bool die_with_parent = true;     // killed when this program ends, however it ends
    // A descriptor of ours that the child gets as its descriptor 3 (every other one closes).
    int pass_fd = -1;
};

// How a child ended.
struct ExitStatus {
    int exit_code = -1;   // the exit status, or -1 when killed by a signal
    int term_signal = 0;  // the signal that ended it, 0 when it exited
    bool success() const { return exit_code == 0; }
};

// A running child process. Dropping the handle kills the child (its whole group when it leads
// one) if it still runs, and reaps it without making the dropper wait. The group of a child
// that leads one is also killed when this program exits while the handle lives.
class ChildProcess {
public:
    // Fails when the program cannot be found or executed.
    static Expected<ChildProcess> spawn(const ProcessSpec& spec, const ChildOptions& options = {});

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    int pid() const { return pid_; }
    // The parent's ends of the pipes asked for, -1 otherwise. take_* hands one over: the caller
    // closes it then (an Asio stream_descriptor may take it).
    int stdin_fd() const { return in_; }
    int stdout_fd() const { return out_; }
    int stderr_fd() const { return err_; }
    int take_stdin() { return std::exchange(in_, -1); }
    int take_stdout() { return std::exchange(out_, -1); }
    int take_stderr() { return std::exchange(err_, -1); }
    void close_stdin();

    // The exit status once the child has ended, without waiting; nothing while it runs.
    std::optional<ExitStatus> try_wait();
    // Waits for the end; with a limit, nothing when it passes first (the child keeps running).
    Expected<ExitStatus> wait();
    Expected<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit);
    // A signal to the child, or to its group when it leads one; nothing once it has been reaped.
    Expected<void> signal(int signo);
    Expected<void> kill();  // SIGKILL
    // A descriptor that becomes readable once the child has ended, for an event loop to watch
    // (the caller closes it); reap with try_wait() then.
    Expected<int> exit_descriptor() const;

private:
    ChildProcess() = default;
    void drop();

    int pid_ = -1;
    bool group_ = false;
    std::optional<ExitStatus> status_;
    int in_ = -1, out_ = -1, err_ = -1;
};

// For a child between fork and exec; both are async-signal-safe.
// Closes every descriptor from `from` upward except `keep` (-1: none).
void close_descriptors_from(int from, int keep = -1);
// Every signal back to its default action and nothing blocked, as a fresh program expects.
void reset_signals_for_exec();

// Ignores SIGPIPE for the whole process, so that a write to a closed pipe or socket
// fails with an error instead of ending the program. Every program calls it first.
void ignore_sigpipe();

}  // namespace zeph::platform
