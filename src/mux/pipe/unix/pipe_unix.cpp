#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "mux/pipe/pipe.h"
#include "support/log.h"

namespace zeph::mux {
namespace {

namespace asio = boost::asio;
using local = asio::local::stream_protocol;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::milliseconds ACCEPT_RETRY_INTERVAL{50};

Expected<void> check_path_length(const std::string& path) {
    if (path.size() > MAX_SOCKET_PATH_LEN)
        return fail(ErrorKind::InvalidInput,
                    fmt::format("socket path too long ({} bytes, limit {}): {}", path.size(), MAX_SOCKET_PATH_LEN, path));
    return {};
}

// Asio makes its descriptors without close-on-exec; a session's shell must not inherit them.
void set_cloexec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

std::optional<uid_t> peer_uid(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    return cred.uid;
}

// Makes the folder when missing, then trusts it only when it is a folder of this user that
// nobody else can enter: another user who made it first could otherwise see or replace the
// socket.
Expected<std::string> ensure_socket_dir() {
    std::string dir = socket_dir();
    if (::mkdir(dir.c_str(), 0700) == 0) {
        ::chmod(dir.c_str(), 0700);  // whatever the umask took away
    } else if (errno != EEXIST) {
        return fail(Error::from_os(errno, fmt::format("cannot create the socket folder {}", dir)));
    }
    ZEPH_TRY(check_private_dir(dir));
    return dir;
}

// One connection attempt, never blocking: a full backlog is EAGAIN, not a wait.
Expected<int> connect_once(const std::string& path) {
    ZEPH_TRY(check_path_length(path));
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(Error::from_os(errno, "socket"));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int e = errno == EINPROGRESS ? EAGAIN : errno;
        ::close(fd);
        return fail(Error::from_os(e, path));
    }
    auto server = peer_uid(fd);
    if (!server || *server != ::geteuid()) {
        ::close(fd);
        return fail(ErrorKind::PermissionDenied,
                    server ? fmt::format("refusing the server at {}: it runs as uid {}, not {}", path, *server, ::geteuid())
                           : fmt::format("refusing the server at {}: its user cannot be known", path));
    }
    return fd;
}

bool retried(const Error& e) { return e.is(ErrorKind::NotFound) || e.os_code == EAGAIN; }

}  // namespace

Expected<void> check_private_dir(const std::string& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return fail(Error::from_os(errno, dir));
    const auto refuse = [&](std::string why) {
        return fail(ErrorKind::PermissionDenied, fmt::format("unsafe socket folder {}: {}", dir, why));
    };
    if (!S_ISDIR(st.st_mode)) return refuse("not a directory");
    if (st.st_uid != ::geteuid()) return refuse(fmt::format("owned by uid {}, not {}", st.st_uid, ::geteuid()));
    if ((st.st_mode & 0777) != 0700) return refuse(fmt::format("mode {:03o}, not 700", st.st_mode & 0777));
    return {};
}

Expected<void> check_socket_dir() {
    auto checked = check_private_dir(socket_dir());
    if (!checked && checked.error().is(ErrorKind::NotFound)) return {};
    return checked;
}

PipeServer::PipeServer(local::acceptor acceptor, platform::FileLock lock, std::string path)
    : acceptor_(std::move(acceptor)), lock_(std::move(lock)), path_(std::move(path)) {
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0) {
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }
}

PipeServer::PipeServer(PipeServer&& other) noexcept
    : acceptor_(std::move(other.acceptor_)),
      lock_(std::exchange(other.lock_, std::nullopt)),
      path_(std::move(other.path_)),
      device_(other.device_),
      inode_(other.inode_) {}

PipeServer& PipeServer::operator=(PipeServer&& other) noexcept {
    if (this != &other) {
        close();
        acceptor_ = std::move(other.acceptor_);
        lock_ = std::exchange(other.lock_, std::nullopt);
        path_ = std::move(other.path_);
        device_ = other.device_;
        inode_ = other.inode_;
    }
    return *this;
}

PipeServer::~PipeServer() { close(); }

bool PipeServer::socket_is_ours() const {
    struct stat st {};
    return ::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == device_ && st.st_ino == inode_;
}

bool PipeServer::in_place() const { return socket_is_ours() && path_ == pipe_name(); }

void PipeServer::close() {
    if (!lock_) return;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    // A folder removed and made again may hold another server's socket by now.
    if (socket_is_ours()) ::unlink(path_.c_str());
    lock_.reset();
}

asio::awaitable<Expected<Connection>> PipeServer::accept() {
    bool told = false;
    for (;;) {
        auto [ec, socket] = co_await acceptor_.async_accept(use_tuple);
        if (ec == asio::error::no_descriptors || ec.value() == ENFILE) {
            // The client stays queued; served once other connections close.
            if (!told) log_errf("[daemon] accept: {}; waiting for connections to close", ec.message());
            told = true;
            asio::steady_timer pause(acceptor_.get_executor(), ACCEPT_RETRY_INTERVAL);
            auto [waited] = co_await pause.async_wait(use_tuple);
            if (waited) co_return fail(to_error(waited));
            continue;
        }
        if (ec) co_return fail(to_error(ec));
        set_cloexec(socket.native_handle());
        auto uid = peer_uid(socket.native_handle());
        if (uid && *uid == ::geteuid()) co_return std::move(socket);
        boost::system::error_code ignored;
        socket.close(ignored);
    }
}

Expected<PipeServer> create_first_pipe_server(const asio::any_io_executor& executor) {
    ZEPH_TRY(ensure_socket_dir());
    const std::string path = pipe_name();
    ZEPH_TRY(check_path_length(path));

    auto lock = platform::FileLock::try_lock(pipe_lock_name());
    if (!lock && lock.error().is(ErrorKind::WouldBlock))
        return fail(ErrorKind::PermissionDenied, fmt::format("another server already listens on {}", path), lock.error().os_code);
    if (!lock) return fail(std::move(lock).error());
    // Only the lock holder gets here, so a socket file left now is a dead server's.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(Error::from_os(errno, path));

    local::acceptor acceptor(executor);
    boost::system::error_code ec;
    acceptor.open(local(), ec);
    if (!ec) set_cloexec(acceptor.native_handle());
    if (!ec) acceptor.bind(local::endpoint(path), ec);
    if (ec) return fail(to_error(ec).with_prefix(path + ": "));
    ::chmod(path.c_str(), 0600);
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        ::unlink(path.c_str());
        return fail(to_error(ec).with_prefix(path + ": "));
    }
    return PipeServer(std::move(acceptor), std::move(*lock), path);
}

asio::awaitable<Expected<Connection>> connect_pipe(std::chrono::milliseconds timeout) {
    const std::string path = pipe_name();
    auto executor = co_await asio::this_coro::executor;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto fd = connect_once(path);
        if (fd) {
            Connection connection(executor);
            boost::system::error_code ec;
            connection.assign(local(), *fd, ec);
            if (ec) {
                ::close(*fd);
                co_return fail(to_error(ec));
            }
            co_return std::move(connection);
        }
        if (!retried(fd.error())) co_return fail(std::move(fd).error());
        if (std::chrono::steady_clock::now() >= deadline)
            co_return fail(ErrorKind::TimedOut, fmt::format("daemon not reachable at {} within timeout", path));
        asio::steady_timer pause(executor, CONNECT_RETRY_INTERVAL);
        auto [ec] = co_await pause.async_wait(use_tuple);
        if (ec) co_return fail(to_error(ec));
    }
}

Expected<void> probe_pipe() {
    ::close(ZEPH_TRY(connect_once(pipe_name())));
    return {};
}

}  // namespace zeph::mux
