// The per-user pipe where the daemon and its clients meet: a Unix-domain stream socket
// <dir>/zeph-mux-<name> with a lock file beside it. <dir> is the same for every process of the
// user whatever its environment: /run/user/<uid>/zeph-mux when the account's runtime folder
// exists, is the user's and is 0700, else /tmp/zeph-mux-<uid>. ($ZEPH_MUX_SOCKET_DIR names
// another folder outright, for a private daemon such as a test's.) <name> is the account name
// of the effective user, sanitised. Only peers of the same user are served or trusted, in both
// directions.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "mux/transport/connection.h"
#include "platform/platform.h"
#include "support/expected.h"

namespace zeph::mux {

inline constexpr std::size_t MAX_PIPE_USER_LEN = 64;
// sun_path holds 108 bytes with the terminating zero.
inline constexpr std::size_t MAX_SOCKET_PATH_LEN = 107;
inline constexpr std::chrono::milliseconds CONNECT_RETRY_INTERVAL{100};

// Keeps ASCII letters, digits, '-' and '_' in order, at most the first 64 of them.
std::string sanitize_user_name(std::string_view text);

// The name part of the pipe: the sanitised account name, "default" when there is none or
// nothing of it is left.
std::string pipe_user_name(std::optional<std::string_view> account_name);

inline constexpr std::string_view SOCKET_DIR_VARIABLE = "ZEPH_MUX_SOCKET_DIR";

// The account's runtime folder, /run/user/<uid>.
std::string account_runtime_dir(std::uint32_t uid);

// The socket folder: the chosen one when it is an absolute path (trailing slashes dropped),
// else <account runtime folder>/zeph-mux when that folder is usable, else /tmp/zeph-mux-<uid>.
std::string socket_dir_for(std::optional<std::string_view> chosen_dir, bool runtime_dir_usable, std::uint32_t uid);

// Why `dir` is no folder to trust with the socket: it is not a folder (a symlink counts as
// none), not the effective user's, or not mode 0700. Nothing when it is fine; NotFound when it
// is missing; else PermissionDenied "unsafe socket folder <dir>: <why>".
Expected<void> check_private_dir(const std::string& dir);

// The socket folder, socket path and lock file of the current user, computed afresh at each
// call from $ZEPH_MUX_SOCKET_DIR and the runtime folder; the account's name is the one the
// account database gave at its first successful lookup in this process.
std::string socket_dir();
std::string pipe_name();
std::string server_pipe_name();
std::string pipe_lock_name();

// The listening end of the pipe. It holds the pipe's lock until closed; closing (or
// destruction) removes its socket file, when that is still its own, and lets the lock go.
class PipeServer {
public:
    PipeServer(PipeServer&& other) noexcept;
    PipeServer& operator=(PipeServer&& other) noexcept;
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;
    ~PipeServer();

    // The next client of this user. A peer that runs as another user is closed unserved and
    // the wait goes on. Out of descriptors (the process's or the system's), it logs that once
    // and tries again every 50 ms, the client left queued. Fails only when waiting itself fails.
    boost::asio::awaitable<Expected<Connection>> accept();

    const std::string& path() const { return path_; }

    // Whether clients still find this server: its socket file is there, is the one it made,
    // and the path is where the folder rule points now (a runtime folder removed at logout, or
    // one that has appeared, moves it).
    bool in_place() const;

    // Stops listening; a pending accept() then fails. Not while another thread uses it.
    void close();
    bool is_open() const { return lock_.has_value(); }

private:
    friend Expected<PipeServer> create_first_pipe_server(const boost::asio::any_io_executor& executor);
    PipeServer(boost::asio::local::stream_protocol::acceptor acceptor, platform::FileLock lock, std::string path);
    bool socket_is_ours() const;

    boost::asio::local::stream_protocol::acceptor acceptor_;
    std::optional<platform::FileLock> lock_;
    std::string path_;
    std::uint64_t device_ = 0;  // of the socket file it made
    std::uint64_t inode_ = 0;
};

// Makes the socket folder (0700; refuses one that is not a 0700 folder of this user), takes
// the lock (refused when another server holds it), removes a stale socket and listens.
Expected<PipeServer> create_first_pipe_server(const boost::asio::any_io_executor& executor);

// What a client checks before it waits for a daemon: a socket folder that is there but unsafe
// fails at once with the refusal the daemon would give; a missing one is fine.
Expected<void> check_socket_dir();

// A connection to this user's server. Not there yet (no socket, or a stale one) and busy
// are retried every 100 ms; at the deadline it fails with `TimedOut` "daemon not reachable
// at {} within timeout". Any other error, and a server of another user, fails at once. At
// least one attempt is made, also with a time-out of zero.
boost::asio::awaitable<Expected<Connection>> connect_pipe(std::chrono::milliseconds timeout);

// One blocking attempt without a runtime: connects and closes at once. Succeeds when a
// server of this user answers; `WouldBlock` when it is there but busy; else the error.
Expected<void> probe_pipe();

}  // namespace zeph::mux
