// What the operating system gives: folders, the user, files written whole,
// random bytes, programs on PATH and processes. One interface; the
// implementation for the host system is picked by the build (unix/ now).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/expected.h"

namespace zeph::platform {

namespace fs = std::filesystem;

// The system this program runs on, as session records name it: "linux", "macos" or "windows".
#if defined(_WIN32)
inline constexpr std::string_view PLATFORM_NAME = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view PLATFORM_NAME = "macos";
#else
inline constexpr std::string_view PLATFORM_NAME = "linux";
#endif

// An environment variable, or nothing when unset.
std::optional<std::string> env_var(std::string_view name);

// The user's home folder: $HOME when it is an absolute path, else the account database's.
std::optional<fs::path> home_dir();

// The per-user local application-data folder: $XDG_DATA_HOME when absolute, else ~/.local/share.
// Nothing is created.
std::optional<fs::path> local_data_dir();

// The system's temporary folder: $TMPDIR when absolute, else /tmp.
fs::path temp_dir();

// This program's own folder for short-lived files, which other users cannot list or enter:
// $XDG_RUNTIME_DIR/zephforge when that is an absolute path, else ~/.cache/ZephForge; made
// (mode 0700) when missing. Fails when it cannot be made or is not a private folder of ours.
Expected<fs::path> private_temp_dir();

// The account-database name of the effective user (not $USER, which can differ under su).
std::optional<std::string> user_name();

// The login shell the account database names for the effective user.
std::optional<fs::path> account_shell();

// The program's own environment, one "NAME=value" string per variable, in the system's order.
std::vector<std::string> environment_strings();

// The effective user id as a number (for per-user paths).
std::uint32_t user_id();

// This process's id.
std::uint32_t process_id();

// The path of the running executable.
std::optional<fs::path> current_executable();

// Creates a folder and every missing ancestor (new ones get mode 0700 when `private_dirs`,
// else 0755). An existing folder is fine; an existing file in its place is an error.
Expected<void> make_directories(const fs::path& dir, bool private_dirs = false);

// How a file is written whole. Without `create_parents` a missing parent folder is an error
// (NotFound), so that a writer never brings back a folder that someone else removed.
struct AtomicWriteOptions {
    unsigned mode = 0644;
    bool private_parents = false;
    bool create_parents = true;
    // A file already at the target keeps its own mode; `mode` is for a new one.
    bool keep_existing_mode = false;
    // A symbolic link at the path is kept and the file it leads to (through any chain of links)
    // is the one replaced, in its own folder, as a user's linked dotfile expects. Without it the
    // link itself is replaced by the file.
    bool through_links = false;
};

// A file written whole, step by step: the bytes go to a unique temporary file beside the
// target, given `mode`, and commit() flushes it to the disk and renames it over the target. Until then the target is
// untouched; an AtomicFile dropped without a successful commit removes its temporary file.
// The temporary name is made from the target's name, cut to fit the system's name limit, so
// every target name that the system allows can be written.
class AtomicFile {
public:
    static Expected<AtomicFile> create(const fs::path& path, AtomicWriteOptions options = {});

    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&& other) noexcept;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    // Appends all of `data`; a write that accepts nothing is an error.
    Expected<void> write(std::string_view data);
    // Closes the temporary file and renames it over the target.
    Expected<void> commit();
    // Gives the finished file the name `target` only when nothing has that name yet. On
    // AlreadyExists the file stays, to be tried under another name.
    Expected<void> commit_new(const fs::path& target);
    // Like commit(), but only when `still_wanted`, asked once the data is on the disk and just
    // before the rename, says yes; false (and the temporary file gone) when it says no.
    Expected<bool> commit_if(const std::function<bool()>& still_wanted);

    const fs::path& temp_path() const { return temp_; }
    // The file the commit replaces: the path asked for, or where its links lead.
    const fs::path& target_path() const { return target_; }

    // Whether `file_name` is a temporary file name of an AtomicFile for a target named
    // `target_name` (in the same folder), as a write cut off midway leaves it.
    static bool is_temp_name(std::string_view file_name, std::string_view target_name);

private:
    AtomicFile(fs::path target, fs::path temp, int fd) : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}
    void discard();
    Expected<void> close_synced();

    fs::path target_;
    fs::path temp_;
    int fd_ = -1;  // -1 once closed
    bool committed_ = false;
};

// Writes `data` to `path` whole through an AtomicFile (the parent folders are created first
// unless `create_parents` is false).
Expected<void> write_file_atomic(const fs::path& path, std::string_view data, AtomicWriteOptions options = {});

// Reads a whole file.
Expected<std::string> read_file(const fs::path& path);

// How a file that a user or another program controls is read.
struct RegularReadOptions {
    std::size_t max_bytes = static_cast<std::size_t>(-1);  // a longer file is refused (InvalidData)
    bool follow_links = true;  // false: a symbolic link at the path is refused (InvalidData)
};

// Reads a whole regular file: for files a user or another program controls (dotfiles, settings,
// project files, runtime files). The open never waits (a FIFO with no writer, a device) and
// anything that is not a regular file (a folder, a pipe, a socket, a device) is refused with
// InvalidData ("<path>: not a regular file") at once; so is a file over `max_bytes` ("<path>:
// larger than N bytes"), before its bytes are read. A missing file is NotFound. Its writing
// side is write_file_atomic with `through_links` and `keep_existing_mode`.
Expected<std::string> read_regular_file(const fs::path& path, RegularReadOptions options = {});

// A text file read whole to be replaced whole without losing what others write to it meanwhile
// (a shell appending lines, an editor saving): read as read_regular_file reads, following links
// unless the options say otherwise, and replaced through its links.
class FileUpdate {
public:
    static Expected<FileUpdate> read(const fs::path& path, RegularReadOptions options);

    FileUpdate(FileUpdate&& other) noexcept;
    FileUpdate& operator=(FileUpdate&& other) noexcept;
    FileUpdate(const FileUpdate&) = delete;
    FileUpdate& operator=(const FileUpdate&) = delete;
    ~FileUpdate();

    const std::string& text() const { return text_; }
    // Replaces the file whole (an AtomicFile beside the file a link at the path leads to; a file
    // of its own name keeps its mode when `options` says so) while it is still the file that was
    // read, unchanged: false, and nothing written, when it was replaced or changed since (read
    // again and redo the change). What is appended to the old file while the new one takes its
    // name is appended to the new one.
    Expected<bool> replace(std::string_view data, AtomicWriteOptions options);
    // Adds `data` at the end of the file read, in place, as a shell's ">>" does (so nothing
    // another writer appends is lost either way): false, and nothing written, when the file was
    // replaced or cut short since the read.
    Expected<bool> append(std::string_view data);

private:
    struct Stamp {
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t modified_ns = 0, changed_ns = 0;
        bool operator==(const Stamp&) const = default;
    };
    FileUpdate(fs::path path, int fd, int watch, Stamp stamp, std::string text)
        : path_(std::move(path)), fd_(fd), watch_(watch), stamp_(stamp), text_(std::move(text)) {}
    static Expected<Stamp> stamp_of(int fd);

    fs::path path_;
    int fd_ = -1;     // the file as read, kept open to see what reaches it later
    int watch_ = -1;  // who else opens and closes it from the read on (-1: not known)
    Stamp stamp_;
    std::string text_;
};

// An exclusive advisory lock on a lock file, held until dropped (or the process ends).
class FileLock {
public:
    // Creates the file (mode 0600, never through a symlink) when missing and takes its lock
    // without waiting: WouldBlock when another process holds it.
    static Expected<FileLock> try_lock(const fs::path& path);

    FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The machine's local IPv4 address in dotted decimal: the first address of the interface that
// carries the default route; "127.0.0.1" when there is none.
std::string local_ip_string();
// The same address, or nothing when no interface carries the default route.
std::optional<std::string> default_route_ipv4();

// One address of one network interface, in the system's order.
struct InterfaceAddress {
    std::string interface;  // the interface's name ("eth0", "zt3jnmxk2c")
    std::string ip;         // dotted decimal, or IPv6 text
    bool ipv4 = false;
};
// Every address of every interface, all families; fails when the system cannot list them.
Expected<std::vector<InterfaceAddress>> interface_addresses();

// The machine's host name; nothing when the system cannot give it.
std::optional<std::string> host_name();

// A TCP endpoint to probe: an IPv4 address in dotted decimal and a port.
struct TcpTarget {
    std::string ip;
    std::uint16_t port = 0;
};
// Connects to every target at once (non-blocking connects under one poll) and tells, in order,
// which accepted within `limit`; each connection is closed at once. A bad address is false.
std::vector<bool> tcp_connect_all(const std::vector<TcpTarget>& targets, std::chrono::milliseconds limit);

// One end of a TCP connection: an IPv4 address in dotted decimal or an IPv6 address in text
// (an IPv4-mapped one stands for its IPv4 address), and a port.
struct TcpEndpoint {
    std::string ip;
    std::uint16_t port = 0;
};
// The user that owns the other end of a TCP connection that runs on this machine, as the kernel
// keeps it: the socket whose own address is `remote` and whose peer is `local`, in this
// program's network namespace (`local` and `remote` as this end sees them). NotFound when no
// socket here has that pair (the peer is on another machine, or has gone); InvalidInput for an
// address that does not parse.
Expected<std::uint32_t> tcp_peer_uid(const TcpEndpoint& local, const TcpEndpoint& remote);

// Bytes from the operating system's strong random source.
Expected<void> random_bytes(std::span<std::byte> out);
// `count` random bytes as lower-case hexadecimal text (2 * count characters).
Expected<std::string> random_hex(std::size_t count);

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
    int exit_code = -1;    // the exit status, or -1 when killed by a signal
    int term_signal = 0;   // the signal that ended it, 0 when it exited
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

// Runs `body` on a new thread with a stack of `stack_size` bytes and waits for it to end.
// `name` (at most 15 characters are kept) names the thread for debuggers and `ps`.
// Fails only when the thread cannot be created.
Expected<void> run_on_thread(std::string_view name, std::size_t stack_size, std::function<void()> body);

// Ignores SIGPIPE for the whole process, so that a write to a closed pipe or socket
// fails with an error instead of ending the program. Every program calls it first.
void ignore_sigpipe();

// Raises this process's soft limit on open descriptors to its hard limit, so that a server
// with many clients meets the system's real bound. Gives the soft limit now in force.
Expected<std::uint64_t> raise_open_files_limit();

// Hands the memory the allocator holds free back to the system, where it can (it keeps what
// freed buffers left in each thread's pool otherwise). Takes a few milliseconds after a flood.
void return_free_memory();

}  // namespace zeph::platform
