#include "platform/platform.h"
#include "platform/unix/exec_image.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

extern char** environ;

namespace zeph::platform {
using detail::move_above_stdio;
using detail::prepare;

namespace {

bool is_absolute_dir(const std::string& s) {
    if (s.empty() || s[0] != '/') return false;
    struct stat st {};
    return ::stat(s.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct Passwd {
    std::string name;
    std::string dir;
    std::string shell;
};

std::optional<Passwd> passwd_of(uid_t uid) {
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 16384);
    struct passwd pw {};
    struct passwd* result = nullptr;
    for (;;) {
        int rc = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &result);
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0 || result == nullptr) return std::nullopt;
        return Passwd{pw.pw_name ? pw.pw_name : "", pw.pw_dir ? pw.pw_dir : "", pw.pw_shell ? pw.pw_shell : ""};
    }
}

}  // namespace

std::optional<std::string> env_var(std::string_view name) {
    const char* v = ::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

std::optional<fs::path> home_dir() {
    if (auto h = env_var("HOME"); h && !h->empty() && (*h)[0] == '/') return fs::path(*h);
    auto pw = passwd_of(::geteuid());
    if (!pw || pw->dir.empty()) return std::nullopt;
    return fs::path(pw->dir);
}

std::optional<fs::path> local_data_dir() {
    if (auto x = env_var("XDG_DATA_HOME"); x && !x->empty() && (*x)[0] == '/') return fs::path(*x);
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / ".local" / "share";
}

fs::path temp_dir() {
    if (auto t = env_var("TMPDIR"); t && is_absolute_dir(*t)) return fs::path(*t);
    return fs::path("/tmp");
}

std::optional<std::string> user_name() {
    auto pw = passwd_of(::geteuid());
    if (!pw || pw->name.empty()) return std::nullopt;
    return pw->name;
}

std::optional<fs::path> account_shell() {
    auto pw = passwd_of(::geteuid());
    if (!pw || pw->shell.empty()) return std::nullopt;
    return fs::path(pw->shell);
}

std::vector<std::string> environment_strings() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    return out;
}

std::uint32_t user_id() { return static_cast<std::uint32_t>(::geteuid()); }

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<fs::path> current_executable() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
}

Expected<void> make_directories(const fs::path& dir, bool private_dirs) {
    if (dir.empty()) return {};
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return {};
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        auto r = make_directories(dir.parent_path(), private_dirs);
        if (!r) return r;
    }
    if (::mkdir(dir.c_str(), private_dirs ? 0700 : 0755) == 0) return {};
    int e = errno;
    // Another writer may have made it meanwhile; a file of that name is still an error.
    if (e == EEXIST && fs::is_directory(dir, ec)) return {};
    return fail(Error::from_os(e == EEXIST ? ENOTDIR : e, dir.string()));
}

namespace {

// The longest file name the system takes; a temporary name is "." + name + ".XXXXXX.tmp".
constexpr std::size_t kNameMax = NAME_MAX;
constexpr std::size_t kTempNameExtra = 1 + 1 + 6 + 4;

// The part of a target's name that its temporary names carry: whole when it fits, else cut
// (never inside a UTF-8 sequence) so that the temporary name stays within the limit.
std::string_view temp_name_stem(std::string_view target_name) {
    const std::size_t room = kNameMax - kTempNameExtra;
    if (target_name.size() <= room) return target_name;
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(target_name[cut]) & 0xC0) == 0x80) --cut;
    return target_name.substr(0, cut);
}

// The file a chain of symbolic links at `path` leads to (`path` itself when it is no link);
// the file need not exist. ELOOP past 40 links, as the system counts.
Expected<fs::path> resolve_links(fs::path path) {
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::error_code ec;
        fs::path target = fs::read_symlink(path, ec);
        if (ec) return fail(Error::from_os(ec.value(), path.string()));
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return fail(Error::from_os(ELOOP, path.string()));
}

}  // namespace

Expected<AtomicFile> AtomicFile::create(const fs::path& requested, AtomicWriteOptions options) {
    fs::path path = requested;
    if (options.through_links) {
        auto target = resolve_links(requested);
        if (!target) return fail(target.error());
        // A link's target lives where the link's owner put it: its folder is never made here.
        if (*target != requested) options.create_parents = false;
        path = std::move(*target);
    }
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    if (options.create_parents) {
        if (auto r = make_directories(dir, options.private_parents); !r) return fail(r.error());
    }
    std::string tmpl = (dir / ("." + std::string(temp_name_stem(path.filename().string())) + ".XXXXXX.tmp")).string();
    int fd = ::mkostemps(tmpl.data(), 4, O_CLOEXEC);
    if (fd < 0) return fail(Error::from_os(errno, path.string()));
    AtomicFile file(path, fs::path(tmpl), fd);
    unsigned mode = options.mode;
    struct stat existing {};
    if (options.keep_existing_mode && ::stat(path.c_str(), &existing) == 0) mode = existing.st_mode & 07777;
    if (::fchmod(fd, mode) != 0) return fail(Error::from_os(errno, path.string()));
    return file;
}

bool AtomicFile::is_temp_name(std::string_view file_name, std::string_view target_name) {
    // "." + target + "." + six characters of mkstemp's alphabet + ".tmp", as create() makes it.
    constexpr std::size_t unique_len = 6;
    target_name = temp_name_stem(target_name);
    if (file_name.size() != target_name.size() + unique_len + 6) return false;
    if (!file_name.starts_with('.') || !file_name.ends_with(".tmp")) return false;
    if (file_name.substr(1, target_name.size()) != target_name || file_name[1 + target_name.size()] != '.') return false;
    for (char c : file_name.substr(target_name.size() + 2, unique_len))
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)), fd_(other.fd_), committed_(other.committed_) {
    other.fd_ = -1;
    other.committed_ = true;  // the moved-from object owns no temporary file any more
}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
    if (this != &other) {
        discard();
        target_ = std::move(other.target_);
        temp_ = std::move(other.temp_);
        fd_ = other.fd_;
        committed_ = other.committed_;
        other.fd_ = -1;
        other.committed_ = true;
    }
    return *this;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
    committed_ = true;
}

Expected<void> AtomicFile::write(std::string_view data) {
    if (fd_ < 0) return fail(ErrorKind::InvalidInput, target_.string() + ": file already closed");
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(Error::from_os(errno, target_.string()));
        if (n == 0) return fail(ErrorKind::WriteZero, target_.string() + ": write zero");
        p += n;
        left -= static_cast<size_t>(n);
    }
    return {};
}

Expected<void> AtomicFile::close_synced() {
    if (fd_ < 0) return {};
    // The data reaches the disk before the name does, so a crash never leaves an empty file.
    int rc = ::fsync(fd_);
    int sync_error = errno;
    if (::close(fd_) != 0 && rc == 0) {
        rc = -1;
        sync_error = errno;
    }
    fd_ = -1;
    if (rc == 0) return {};
    discard();  // what reached the disk is unknown: never give it the name
    return fail(Error::from_os(sync_error, target_.string()));
}

Expected<void> AtomicFile::commit() {
    if (committed_) return fail(ErrorKind::InvalidInput, target_.string() + ": file already closed");
    if (auto closed = close_synced(); !closed) return closed;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(Error::from_os(errno, target_.string()));
    committed_ = true;
    return {};
}

Expected<void> AtomicFile::commit_new(const fs::path& target) {
    if (committed_) return fail(ErrorKind::InvalidInput, target.string() + ": file already closed");
    if (auto closed = close_synced(); !closed) return closed;
    // A link fails when the name is taken, where a rename would replace what is there.
    if (::link(temp_.c_str(), target.c_str()) != 0) return fail(Error::from_os(errno, target.string()));
    ::unlink(temp_.c_str());
    committed_ = true;
    return {};
}

Expected<bool> AtomicFile::commit_if(const std::function<bool()>& still_wanted) {
    if (committed_) return fail(ErrorKind::InvalidInput, target_.string() + ": file already closed");
    if (auto closed = close_synced(); !closed) return fail(closed.error());
    if (!still_wanted()) {
        discard();
        return false;
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(Error::from_os(errno, target_.string()));
    committed_ = true;
    return true;
}

Expected<void> write_file_atomic(const fs::path& path, std::string_view data, AtomicWriteOptions options) {
    auto file = AtomicFile::create(path, options);
    if (!file) return fail(file.error());
    if (auto r = file->write(data); !r) return r;
    return file->commit();
}

namespace {

Unexpected<Error> too_large(const fs::path& path, std::size_t max_bytes) {
    return fail(ErrorKind::InvalidData, path.string() + ": larger than " + std::to_string(max_bytes) + " bytes");
}

// Reads a descriptor to its end (a regular file's reads never wait, so a non-blocking flag can
// stay); a file that grows meanwhile is still held to the limit. The descriptor stays open.
Expected<std::string> read_all_within(int fd, const fs::path& path, std::size_t max_bytes) {
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(Error::from_os(errno, path.string()));
        if (n == 0) break;
        if (static_cast<std::size_t>(n) > max_bytes - out.size()) return too_large(path, max_bytes);
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace

Expected<std::string> read_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(Error::from_os(errno, path.string()));
    auto out = read_all_within(fd, path, static_cast<std::size_t>(-1));
    ::close(fd);
    return out;
}

namespace {

// The regular file at `path` opened for reading, as read_regular_file says: never waiting,
// nothing else than a regular file, at most `max_bytes` long as it stands.
Expected<int> open_regular(const fs::path& path, const RegularReadOptions& options) {
    auto not_regular = [&] { return fail(ErrorKind::InvalidData, path.string() + ": not a regular file"); };
    // Looked at before the open, so that a device is never opened at all; checked again on the
    // descriptor, which is what is read.
    struct stat st {};
    if ((options.follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
        return fail(Error::from_os(errno, path.string()));
    if (S_ISLNK(st.st_mode)) return fail(ErrorKind::InvalidData, path.string() + ": a symbolic link");
    if (!S_ISREG(st.st_mode)) return not_regular();
    // Non-blocking, so that what was swapped in meanwhile (a pipe) does not wait for a writer.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (options.follow_links ? 0 : O_NOFOLLOW);
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        int e = errno;
        if (e == ELOOP && !options.follow_links) return fail(ErrorKind::InvalidData, path.string() + ": a symbolic link");
        return fail(Error::from_os(e, path.string()));
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return not_regular();
    }
    if (static_cast<std::uint64_t>(st.st_size) > options.max_bytes) {
        ::close(fd);
        return too_large(path, options.max_bytes);
    }
    return fd;
}

}  // namespace

Expected<std::string> read_regular_file(const fs::path& path, RegularReadOptions options) {
    auto fd = open_regular(path, options);
    if (!fd) return fail(fd.error());
    auto out = read_all_within(*fd, path, options.max_bytes);
    ::close(*fd);
    return out;
}

Expected<FileUpdate::Stamp> FileUpdate::stamp_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(Error::from_errno());
    auto ns = [](const timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    return Stamp{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::uint64_t(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

Expected<FileUpdate> FileUpdate::read(const fs::path& path, RegularReadOptions options) {
    auto fd = open_regular(path, options);
    if (!fd) return fail(fd.error());
    // Opens and closes by others from now on, so that a writer that has the old file open when
    // the new one takes its name can be waited for.
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch >= 0 && ::inotify_add_watch(watch, path.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        ::close(watch);
        watch = -1;
    }
    auto stamp = stamp_of(*fd);
    auto text = stamp ? read_all_within(*fd, path, options.max_bytes) : Expected<std::string>(fail(stamp.error()));
    auto after = text ? stamp_of(*fd) : Expected<Stamp>(fail(text.error()));
    if (!after) {
        if (watch >= 0) ::close(watch);
        return ::close(*fd), fail(after.error());
    }
    // Changed while being read: a stamp that never matches, so the replace asks for a new read.
    if (*after != *stamp || after->size != text->size()) after->size = ~std::uint64_t(0);
    return FileUpdate(path, *fd, watch, *after, std::move(*text));
}

FileUpdate::FileUpdate(FileUpdate&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      watch_(std::exchange(other.watch_, -1)),
      stamp_(other.stamp_),
      text_(std::move(other.text_)) {}

FileUpdate& FileUpdate::operator=(FileUpdate&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        if (watch_ >= 0) ::close(watch_);
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        watch_ = std::exchange(other.watch_, -1);
        stamp_ = other.stamp_;
        text_ = std::move(other.text_);
    }
    return *this;
}

FileUpdate::~FileUpdate() {
    if (fd_ >= 0) ::close(fd_);
    if (watch_ >= 0) ::close(watch_);
}

Expected<bool> FileUpdate::replace(std::string_view data, AtomicWriteOptions options) {
    // The file read is the one a link at the path leads to: that file is replaced, the link kept.
    options.through_links = true;
    auto file = AtomicFile::create(path_, options);
    if (!file) return fail(file.error());
    if (auto r = file->write(data); !r) return fail(r.error());
    const fs::path target = file->target_path();
    // Still the same file at that name, and nothing written to it since the read.
    auto unchanged = [&] {
        struct stat at {};
        auto now = stamp_of(fd_);
        return ::lstat(target.c_str(), &at) == 0 && std::uint64_t(at.st_dev) == stamp_.device &&
               std::uint64_t(at.st_ino) == stamp_.inode && now && *now == stamp_;
    };
    auto committed = file->commit_if(unchanged);
    if (!committed || !*committed) return committed;
    // A writer that opened the old file before the rename may still add to it: its lines go on
    // the end of the new one, as an append to the name would have put them. Such a writer is
    // waited for (a while, at most) until every open since the read has been closed again.
    std::uint64_t taken = stamp_.size;
    auto carry_over = [&] {
        auto now = stamp_of(fd_);
        if (!now || now->size <= taken) return;
        std::string more(now->size - taken, '\0');
        ssize_t n = ::pread(fd_, more.data(), more.size(), static_cast<off_t>(taken));
        if (n <= 0) return;
        more.resize(static_cast<std::size_t>(n));
        taken += static_cast<std::uint64_t>(n);
        int out = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
        if (out < 0) return;
        for (std::size_t done = 0; done < more.size();) {
            ssize_t w = ::write(out, more.data() + done, more.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            done += static_cast<std::size_t>(w);
        }
        ::close(out);
    };
    long open_by_others = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        if (watch_ >= 0) {
            alignas(inotify_event) char events[4096];
            for (ssize_t n; (n = ::read(watch_, events, sizeof events)) > 0;) {
                for (char* p = events; p < events + n;) {
                    auto* e = reinterpret_cast<inotify_event*>(p);
                    if (e->mask & IN_OPEN) ++open_by_others;
                    if (e->mask & IN_CLOSE) --open_by_others;
                    p += sizeof(inotify_event) + e->len;
                }
            }
        }
        carry_over();
        if (open_by_others <= 0 || std::chrono::steady_clock::now() >= deadline) break;
        pollfd p{watch_, POLLIN, 0};
        ::poll(&p, 1, 50);
    }
    return true;
}

Expected<bool> FileUpdate::append(std::string_view data) {
    int out = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (out < 0) return fail(Error::from_os(errno, path_.string()));
    auto now = stamp_of(out);
    if (!now || now->device != stamp_.device || now->inode != stamp_.inode || now->size < text_.size()) {
        ::close(out);
        return false;
    }
    for (std::size_t done = 0; done < data.size();) {
        ssize_t w = ::write(out, data.data() + done, data.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            int e = w < 0 ? errno : EIO;
            ::close(out);
            return fail(Error::from_os(e, path_.string()));
        }
        done += static_cast<std::size_t>(w);
    }
    ::close(out);
    return true;
}

Expected<FileLock> FileLock::try_lock(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(Error::from_os(errno, path.string()));
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) return fail(ErrorKind::WouldBlock, path.string() + ": held by another process", e);
        return fail(Error::from_os(e, path.string()));
    }
    return FileLock(fd);
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> default_route_ipv4() {
    // Interfaces with a default route, in the kernel's table order.
    std::vector<std::string> interfaces;
    std::ifstream routes("/proc/net/route");
    std::string line;
    std::getline(routes, line);  // the column names
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string name, destination;
        if (fields >> name >> destination && destination == "00000000") interfaces.push_back(name);
    }
    if (interfaces.empty()) return std::nullopt;
    auto addresses = interface_addresses();
    if (!addresses) return std::nullopt;
    for (const auto& wanted : interfaces)
        for (const auto& a : *addresses)
            if (a.ipv4 && a.interface == wanted) return a.ip;
    return std::nullopt;
}

std::string local_ip_string() { return default_route_ipv4().value_or("127.0.0.1"); }

Expected<std::vector<InterfaceAddress>> interface_addresses() {
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return fail(Error::from_os(errno, "getifaddrs"));
    std::unique_ptr<struct ifaddrs, decltype(&::freeifaddrs)> owned(list, &::freeifaddrs);
    std::vector<InterfaceAddress> out;
    for (auto* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || !a->ifa_name) continue;
        char text[INET6_ADDRSTRLEN] = {};
        const int family = a->ifa_addr->sa_family;
        const void* raw = nullptr;
        if (family == AF_INET) raw = &reinterpret_cast<const struct sockaddr_in*>(a->ifa_addr)->sin_addr;
        else if (family == AF_INET6)
            raw = &reinterpret_cast<const struct sockaddr_in6*>(a->ifa_addr)->sin6_addr;
        if (!raw || !::inet_ntop(family, raw, text, sizeof text)) continue;
        out.push_back({a->ifa_name, text, family == AF_INET});
    }
    return out;
}

std::optional<std::string> host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
    return std::string(name);
}

std::vector<bool> tcp_connect_all(const std::vector<TcpTarget>& targets, std::chrono::milliseconds limit) {
    std::vector<bool> open(targets.size(), false);
    std::vector<pollfd> pending;
    std::vector<std::size_t> index;  // pending[i] belongs to targets[index[i]]
    auto close_all = [&] {
        for (auto& p : pending)
            if (p.fd >= 0) ::close(p.fd);
    };
    for (std::size_t i = 0; i < targets.size(); ++i) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(targets[i].port);
        if (::inet_pton(AF_INET, targets[i].ip.c_str(), &addr.sin_addr) != 1) continue;
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        if (rc == 0) {
            open[i] = true;
            ::close(fd);
        } else if (errno == EINPROGRESS) {
            pending.push_back({fd, POLLOUT, 0});
            index.push_back(i);
        } else {
            ::close(fd);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t left = pending.size();
    while (left > 0) {
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0) break;
        int ready = ::poll(pending.data(), pending.size(), static_cast<int>(remaining.count()) + 1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            auto& p = pending[i];
            if (p.fd < 0 || p.revents == 0) continue;
            int error = 0;
            socklen_t size = sizeof error;
            if (::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) open[index[i]] = true;
            ::close(p.fd);
            p.fd = -1;  // poll skips it from now on
            --left;
        }
    }
    close_all();
    return open;
}

namespace {

using Address16 = std::array<unsigned char, 16>;

// Any address as 16 bytes, IPv4 as its IPv4-mapped IPv6 form, so both families compare alike.
std::optional<Address16> address16(const std::string& ip) {
    Address16 out{};
    in_addr v4{};
    if (::inet_pton(AF_INET, ip.c_str(), &v4) == 1) {
        out[10] = out[11] = 0xFF;
        std::memcpy(out.data() + 12, &v4, 4);
        return out;
    }
    if (::inet_pton(AF_INET6, ip.c_str(), out.data()) == 1) return out;
    return std::nullopt;
}

// "0100007F:E5C4" of the kernel's socket tables: the address as 32-bit words printed in the
// machine's byte order, then the port.
std::optional<std::pair<Address16, std::uint16_t>> table_endpoint(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos || (colon != 8 && colon != 32)) return std::nullopt;
    auto hex = [](std::string_view digits, unsigned long& value) {
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        return ec == std::errc() && end == digits.data() + digits.size();
    };
    Address16 address{};
    const std::size_t words = colon / 8;
    unsigned char* at = words == 1 ? address.data() + 12 : address.data();
    if (words == 1) address[10] = address[11] = 0xFF;
    for (std::size_t w = 0; w < words; ++w) {
        unsigned long value = 0;
        if (!hex(text.substr(w * 8, 8), value)) return std::nullopt;
        const auto word = static_cast<std::uint32_t>(value);
        std::memcpy(at + 4 * w, &word, 4);
    }
    unsigned long port = 0;
    if (!hex(text.substr(colon + 1), port) || port > 0xFFFF) return std::nullopt;
    return std::pair{address, static_cast<std::uint16_t>(port)};
}

}  // namespace

Expected<std::uint32_t> tcp_peer_uid(const TcpEndpoint& local, const TcpEndpoint& remote) {
    auto here = address16(local.ip), there = address16(remote.ip);
    if (!here || !there) return fail(ErrorKind::InvalidInput, "not an IP address: " + (here ? remote.ip : local.ip));
    // The peer's socket is listed with the two ends the other way round: its own address is
    // our remote one. An IPv4 peer may sit in either table (a dual-stack socket lists it mapped).
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, own, peer, state, queues, timer, retransmits, uid;
            if (!(fields >> slot >> own >> peer >> state >> queues >> timer >> retransmits >> uid)) continue;
            auto a = table_endpoint(own), b = table_endpoint(peer);
            if (!a || !b || a->first != *there || a->second != remote.port || b->first != *here || b->second != local.port)
                continue;
            std::uint32_t value = 0;
            auto [end, ec] = std::from_chars(uid.data(), uid.data() + uid.size(), value);
            if (ec != std::errc() || end != uid.data() + uid.size()) continue;
            return value;
        }
    }
    return fail(ErrorKind::NotFound, "no socket on this machine for " + remote.ip + " port " + std::to_string(remote.port));
}

Expected<void> random_bytes(std::span<std::byte> out) {
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(Error::from_os(errno, "getrandom"));
        done += static_cast<size_t>(n);
    }
    return {};
}

Expected<std::string> random_hex(std::size_t count) {
    std::vector<std::byte> bytes(count);
    if (auto r = random_bytes(bytes); !r) return fail(r.error());
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(count * 2);
    for (auto b : bytes) {
        auto v = static_cast<unsigned>(b);
        hex.push_back(digits[v >> 4]);
        hex.push_back(digits[v & 15]);
    }
    return hex;
}

std::optional<fs::path> find_program(std::string_view name, std::optional<std::string_view> search_path) {
    auto runnable = [](const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
    };
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string_view::npos) {
        fs::path p(name);
        return runnable(p) ? std::optional<fs::path>(p) : std::nullopt;
    }
    std::string path_value;
    if (search_path) {
        path_value = std::string(*search_path);
    } else if (auto v = env_var("PATH")) {
        path_value = *v;
    } else {
        path_value = "/usr/local/bin:/usr/bin:/bin";
    }
    size_t start = 0;
    for (;;) {
        size_t end = path_value.find(':', start);
        std::string_view dir =
            std::string_view(path_value).substr(start, end == std::string::npos ? std::string::npos : end - start);
        fs::path candidate = (dir.empty() ? fs::path(".") : fs::path(dir)) / name;
        if (runnable(candidate)) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

Expected<void> spawn_detached(const ProcessSpec& spec) {
    auto img = prepare(spec);
    if (!img) return fail(img.error());
    std::string cwd = spec.cwd ? spec.cwd->string() : std::string();

    int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devnull < 0) return fail(Error::from_os(errno, "/dev/null"));
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        int e = errno;
        ::close(devnull);
        return fail(Error::from_os(e, "pipe"));
    }
    devnull = move_above_stdio(devnull);
    report[0] = move_above_stdio(report[0]);
    report[1] = move_above_stdio(report[1]);

    pid_t middle = ::fork();
    if (middle < 0) {
        int e = errno;
        ::close(devnull);
        ::close(report[0]);
        ::close(report[1]);
        return fail(Error::from_os(e, "fork"));
    }
    if (middle == 0) {
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
        // The grandchild is no session leader, so it can never gain a controlling terminal.
        reset_signals_for_exec();
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        close_descriptors_from(3, report[1]);
        int err = 0;
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) err = errno;
        if (err == 0) {
            ::execve(img->program.c_str(), img->argv.data(), img->env_ptr());
            err = errno;
        }
        ssize_t ignored = ::write(report[1], &err, sizeof err);
        (void)ignored;
        ::_exit(127);
    }
    ::close(devnull);
    ::close(report[1]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail(ErrorKind::Other, "fork of the detached process failed");
    if (n == static_cast<ssize_t>(sizeof child_errno) && child_errno != 0) return fail(Error::from_os(child_errno, img->program));
    return {};
}

void close_descriptors_from(int from, int keep) {
    auto close_range_sys = [](unsigned lo, unsigned hi) {
        if (lo > hi) return true;
        return ::syscall(SYS_close_range, lo, hi, 0) == 0;
    };
    bool ok = keep < from ? close_range_sys(static_cast<unsigned>(from), ~0u)
                          : close_range_sys(static_cast<unsigned>(from), static_cast<unsigned>(keep - 1)) &&
                                close_range_sys(static_cast<unsigned>(keep + 1), ~0u);
    if (ok) return;
    long max = ::sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536) max = 65536;
    for (int fd = from; fd < max; ++fd)
        if (fd != keep) ::close(fd);
}

void reset_signals_for_exec() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

Expected<void> run_on_thread(std::string_view name, std::size_t stack_size, std::function<void()> body) {
    struct Start {
        std::string name;
        std::function<void()> body;
    };
    auto start = std::make_unique<Start>(Start{std::string(name.substr(0, 15)), std::move(body)});
    pthread_attr_t attr;
    if (int rc = ::pthread_attr_init(&attr); rc != 0) return fail(Error::from_os(rc, "pthread_attr_init"));
    int rc = ::pthread_attr_setstacksize(&attr, stack_size);
    pthread_t thread{};
    if (rc == 0) {
        rc = ::pthread_create(
            &thread, &attr,
            [](void* arg) -> void* {
                auto* s = static_cast<Start*>(arg);
                ::pthread_setname_np(::pthread_self(), s->name.c_str());
                s->body();
                return nullptr;
            },
            start.get());
    }
    ::pthread_attr_destroy(&attr);
    if (rc != 0) return fail(Error::from_os(rc, "pthread_create"));
    ::pthread_join(thread, nullptr);
    return {};
}

void ignore_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

Expected<std::uint64_t> raise_open_files_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return fail(Error::from_os(errno, "getrlimit"));
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return fail(Error::from_os(errno, "setrlimit"));
        limit = raised;
    }
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

void return_free_memory() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

}  // namespace zeph::platform
