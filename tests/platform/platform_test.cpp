#include "platform/platform.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include <pthread.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/tcp_listener.h"
#include "testing/temp_home.h"
#include "testing/wait.h"

namespace zeph::platform {
namespace {

TEST(Platform, LocalDataDirFollowsXdgThenHome) {
    test::TempHome home;
    EXPECT_EQ(local_data_dir(), home.path() / "data");
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(local_data_dir(), home.path() / "home" / ".local" / "share");
    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    EXPECT_EQ(local_data_dir(), home.path() / "home" / ".local" / "share");
}

TEST(Platform, UserNameComesFromTheAccountDatabase) {
    auto name = user_name();
    ASSERT_TRUE(name.has_value());
    ::setenv("USER", "someone-else", 1);
    EXPECT_EQ(user_name(), name);
}

TEST(Platform, AtomicWriteReplacesWholeWithModeAndLeavesNoTemp) {
    test::TempHome home;
    auto target = home.path() / "a" / "b" / "file.json";
    ASSERT_TRUE(write_file_atomic(target, "first", {.mode = 0600, .private_parents = true}));
    ASSERT_TRUE(write_file_atomic(target, "second", {.mode = 0600, .private_parents = true}));
    EXPECT_EQ(*read_file(target), "second");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(target.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(target.parent_path())) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(Platform, AtomicWriteCanKeepTheModeOfTheFileItReplaces) {
    test::TempHome home;
    auto target = home.path() / "config.json";
    ASSERT_TRUE(write_file_atomic(target, "first", {.mode = 0640}));
    ASSERT_TRUE(write_file_atomic(target, "second", {.mode = 0600, .keep_existing_mode = true}));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    auto fresh = home.path() / "fresh.json";
    ASSERT_TRUE(write_file_atomic(fresh, "x", {.mode = 0600, .keep_existing_mode = true}));
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Platform, CommitNewNeverReplacesAndLetsTheFileTryAnotherName) {
    test::TempHome home;
    auto taken = home.path() / "photo.jpg";
    ASSERT_TRUE(write_file_atomic(taken, "old"));
    auto file = AtomicFile::create(home.path() / "photo.jpg");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("new"));
    auto refused = file->commit_new(taken);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(ErrorKind::AlreadyExists));
    EXPECT_EQ(*read_file(taken), "old");
    ASSERT_TRUE(file->commit_new(home.path() / "1-photo.jpg"));
    EXPECT_EQ(*read_file(home.path() / "1-photo.jpg"), "new");
    EXPECT_FALSE(file->commit_new(home.path() / "2-photo.jpg"));  // committed once only
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(home.path())) ++entries;
    EXPECT_EQ(entries, 6);  // home, data, run, tmp and the two photos: no temporary file
}

TEST(Platform, LocalIpIsADottedAddress) {
    auto ip = local_ip_string();
    in_addr parsed{};
    EXPECT_EQ(::inet_pton(AF_INET, ip.c_str(), &parsed), 1) << ip;
    EXPECT_EQ(default_route_ipv4().value_or("127.0.0.1"), ip);
}

TEST(Platform, InterfaceAddressesHoldTheLoopbackAndTheHostHasAName) {
    auto addresses = interface_addresses();
    ASSERT_TRUE(addresses) << addresses.error().message;
    EXPECT_TRUE(std::any_of(addresses->begin(), addresses->end(),
                            [](const InterfaceAddress& a) { return a.interface == "lo" && a.ipv4 && a.ip == "127.0.0.1"; }));
    EXPECT_FALSE(host_name().value_or("").empty());
}

TEST(Platform, TcpConnectAllTellsWhichTargetsAccept) {
    test::TcpListener listening;
    test::TcpListener refusing("127.0.0.1", 0, false);
    ASSERT_TRUE(listening.ok() && refusing.ok());
    const auto open = tcp_connect_all({{"127.0.0.1", listening.port()},
                                       {"127.0.0.1", refusing.port()},
                                       {"not an address", listening.port()},
                                       {"127.0.0.1", listening.port()}},
                                      std::chrono::seconds(5));
    EXPECT_EQ(open, (std::vector<bool>{true, false, false, true}));
    EXPECT_TRUE(tcp_connect_all({}, std::chrono::seconds(1)).empty());
}

TEST(Platform, AtomicWriteUnderAFileFailsAndLeavesNothing) {
    test::TempHome home;
    auto blocker = home.path() / "blocker";
    ASSERT_TRUE(write_file_atomic(blocker, "x"));
    auto r = write_file_atomic(blocker / "child.json", "data");
    EXPECT_FALSE(r);
    EXPECT_EQ(*read_file(blocker), "x");
}

TEST(Platform, AtomicWriteWithoutParentsNeverMakesTheFolder) {
    test::TempHome home;
    auto target = home.path() / "gone" / "meta.json";
    auto r = write_file_atomic(target, "data", {.mode = 0600, .create_parents = false});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::NotFound);
    EXPECT_FALSE(fs::exists(target.parent_path()));
}

TEST(Platform, AtomicFileIsInvisibleUntilCommitAndLeavesNothingWhenDropped) {
    test::TempHome home;
    auto target = home.path() / "out.bin";
    ASSERT_TRUE(write_file_atomic(target, "old"));
    fs::path temp;
    {
        auto file = AtomicFile::create(target, {.mode = 0600});
        ASSERT_TRUE(file);
        temp = file->temp_path();
        EXPECT_EQ(temp.parent_path(), target.parent_path());
        ASSERT_TRUE(file->write("new"));
        EXPECT_EQ(*read_file(target), "old");
        EXPECT_TRUE(fs::exists(temp));
    }
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(*read_file(target), "old");

    // Two writers of one target never share a temporary file; the later commit wins.
    auto a = AtomicFile::create(target);
    auto b = AtomicFile::create(target);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->temp_path(), b->temp_path());
    ASSERT_TRUE(a->write("from a"));
    ASSERT_TRUE(b->write("from b"));
    ASSERT_TRUE(a->commit());
    ASSERT_TRUE(b->commit());
    EXPECT_EQ(*read_file(target), "from b");
    for (auto& e : fs::directory_iterator(home.path())) EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
}

// `ip` (IPv4 or IPv6 text) and `port` as a socket address; gives its length.
socklen_t socket_address(sockaddr_storage& out, const char* ip, std::uint16_t port) {
    if (std::string_view(ip).find(':') != std::string_view::npos) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&out);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        ::inet_pton(AF_INET6, ip, &a->sin6_addr);
        return sizeof *a;
    }
    auto* a = reinterpret_cast<sockaddr_in*>(&out);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &a->sin_addr);
    return sizeof *a;
}

// Accepts one connection on `listen_ip` from the client that `connect` makes (given the port)
// and hands its two ends, as the server sees them, to `look` while it is open.
struct Accepted {
    TcpEndpoint local, remote;
};
bool accept_one(const char* listen_ip, bool v6, const std::function<void(std::uint16_t)>& connect,
                const std::function<void(const Accepted&)>& look) {
    int server = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int no = 0;  // a wildcard IPv6 socket takes IPv4 clients too
    if (v6) ::setsockopt(server, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    sockaddr_storage addr{};
    socklen_t len = socket_address(addr, listen_ip, 0);
    if (::bind(server, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(server, 4) != 0) {
        ::close(server);
        return false;
    }
    ::getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len);
    const auto port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                               : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    connect(port);
    int conn = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(server);
    if (conn < 0) return false;
    auto endpoint = [conn](bool peer) {
        sockaddr_storage ss{};
        socklen_t n = sizeof ss;
        peer ? ::getpeername(conn, reinterpret_cast<sockaddr*>(&ss), &n)
             : ::getsockname(conn, reinterpret_cast<sockaddr*>(&ss), &n);
        char text[INET6_ADDRSTRLEN] = {};
        if (ss.ss_family == AF_INET6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
            return TcpEndpoint{text, ntohs(a->sin6_port)};
        }
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        return TcpEndpoint{text, ntohs(a->sin_port)};
    };
    look(Accepted{endpoint(false), endpoint(true)});
    ::close(conn);
    return true;
}

// A client socket connected to `ip` (a connect to a listening socket completes at once).
int connect_to(const char* ip, std::uint16_t port) {
    sockaddr_storage addr{};
    socklen_t len = socket_address(addr, ip, port);
    int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
    return fd;
}

TEST(Platform, ThePeerUserOfALoopbackConnectionComesFromTheKernel) {
    struct Case {
        const char* listen;
        bool v6;
        const char* to;
    };
    const Case cases[] = {{"127.0.0.1", false, "127.0.0.1"}, {"::1", true, "::1"}, {"::", true, "127.0.0.1"}};
    for (const auto& c : cases) {
        int client = -1;
        const bool accepted = accept_one(
            c.listen, c.v6, [&](std::uint16_t port) { client = connect_to(c.to, port); },
            [&](const Accepted& ends) {
                auto uid = tcp_peer_uid(ends.local, ends.remote);
                ASSERT_TRUE(uid) << c.listen << " " << ends.remote.ip << ": " << uid.error().message;
                EXPECT_EQ(*uid, user_id());
                // The two ends the wrong way round name no socket of a peer.
                TcpEndpoint nobody{ends.remote.ip, ends.local.port};
                EXPECT_TRUE(tcp_peer_uid(ends.local, nobody).error().is(ErrorKind::NotFound));
            });
        EXPECT_TRUE(accepted) << c.listen;
        ::close(client);
    }
    EXPECT_TRUE(tcp_peer_uid({"not an address", 1}, {"127.0.0.1", 2}).error().is(ErrorKind::InvalidInput));

    // Another user's client: only root can make one, and only where uid 65534 is mapped.
    if (::geteuid() != 0) GTEST_SKIP() << "a client of another user needs root";
    std::ifstream map("/proc/self/uid_map");
    std::string inside, outside, count;
    map >> inside >> outside >> count;
    if (count == "1") GTEST_SKIP() << "uid 65534 is not mapped in this user namespace";
    pid_t child = -1;
    const bool accepted = accept_one(
        "127.0.0.1", false,
        [&](std::uint16_t port) {
            int ready[2];
            ASSERT_EQ(::pipe(ready), 0);
            child = ::fork();
            if (child == 0) {
                if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(1);
                int fd = connect_to("127.0.0.1", port);
                (void)::write(ready[1], "x", 1);
                char byte;
                (void)::recv(fd, &byte, 1, 0);  // until the server has looked and closed
                ::_exit(0);
            }
            ::close(ready[1]);
            char byte;
            (void)::read(ready[0], &byte, 1);
            ::close(ready[0]);
        },
        [](const Accepted& ends) {
            auto uid = tcp_peer_uid(ends.local, ends.remote);
            ASSERT_TRUE(uid) << uid.error().message;
            EXPECT_EQ(*uid, 65534u);
        });
    EXPECT_TRUE(accepted);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Files that someone else controls: whatever stands at the path, the read answers at once.
TEST(Platform, RegularFileReadsRefuseAnythingElseAtOnceAndHoldTheirLimit) {
    test::TempHome home;
    const auto dir = home.path();
    ASSERT_TRUE(write_file_atomic(dir / "plain", "12345"));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("plain", dir / "link");
    fs::create_symlink("fifo", dir / "link-to-fifo");
    fs::create_directory(dir / "folder");
    struct Case {
        fs::path path;
        RegularReadOptions options;
        std::optional<std::string> text;  // nothing: refused
        ErrorKind kind = ErrorKind::InvalidData;
        std::string message = "not a regular file";
    };
    const Case cases[] = {
        {dir / "plain", {}, "12345"},
        {dir / "plain", {.max_bytes = 5}, "12345"},
        {dir / "plain", {.max_bytes = 4}, std::nullopt, ErrorKind::InvalidData, "larger than 4 bytes"},
        {dir / "link", {}, "12345"},
        {dir / "link", {.follow_links = false}, std::nullopt, ErrorKind::InvalidData, "a symbolic link"},
        {dir / "fifo", {}, std::nullopt},
        {dir / "link-to-fifo", {}, std::nullopt},
        {"/dev/zero", {.max_bytes = 1 << 20}, std::nullopt},
        {dir / "folder", {}, std::nullopt},
        {dir / "missing", {}, std::nullopt, ErrorKind::NotFound, "No such file"},
    };
    for (const auto& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        auto read = read_regular_file(c.path, c.options);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << c.path;
        if (c.text) {
            EXPECT_EQ(read.value_or("(refused)"), *c.text) << c.path;
        } else {
            ASSERT_FALSE(read) << c.path;
            EXPECT_EQ(read.error().kind, c.kind) << c.path;
            EXPECT_NE(read.error().message.find(c.message), std::string::npos) << read.error().message;
        }
    }
}

TEST(Platform, AtomicWriteThroughLinksReplacesTheTargetInItsFolderAndKeepsTheLinks) {
    test::TempHome home;
    const auto dotfiles = home.path() / "dotfiles";
    fs::create_directory(dotfiles);
    ASSERT_TRUE(write_file_atomic(dotfiles / "config.json", "old", {.mode = 0640}));
    // home/.config.json -> dotfiles/hop -> config.json: a relative chain of two links.
    fs::create_symlink("config.json", dotfiles / "hop");
    fs::create_symlink("../dotfiles/hop", home.path() / "home" / ".config.json");
    const auto link = home.path() / "home" / ".config.json";
    ASSERT_TRUE(write_file_atomic(link, "new", {.mode = 0600, .keep_existing_mode = true, .through_links = true}));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_symlink(dotfiles / "hop"));
    EXPECT_EQ(*read_file(dotfiles / "config.json"), "new");
    struct stat st {};
    ASSERT_EQ(::stat((dotfiles / "config.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dotfiles)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"config.json", "hop"}));

    // A link to nothing yet: its target is made, in a folder that exists.
    fs::create_symlink("../dotfiles/later.json", home.path() / "home" / ".later.json");
    ASSERT_TRUE(write_file_atomic(home.path() / "home" / ".later.json", "made", {.through_links = true}));
    EXPECT_TRUE(fs::is_symlink(home.path() / "home" / ".later.json"));
    EXPECT_EQ(*read_file(dotfiles / "later.json"), "made");
    // A link into a folder that is gone is an error; nothing is made for it.
    fs::create_symlink("../gone/x.json", home.path() / "home" / ".gone.json");
    EXPECT_FALSE(write_file_atomic(home.path() / "home" / ".gone.json", "x", {.through_links = true}));
    EXPECT_FALSE(fs::exists(home.path() / "gone"));
    // A loop of links is refused.
    fs::create_symlink("loop-b", home.path() / "loop-a");
    fs::create_symlink("loop-a", home.path() / "loop-b");
    EXPECT_FALSE(write_file_atomic(home.path() / "loop-a", "x", {.through_links = true}));
    // Without the option the link itself gives way to the file.
    ASSERT_TRUE(write_file_atomic(link, "plain"));
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(*read_file(dotfiles / "config.json"), "new");
}

TEST(Platform, EveryNameTheSystemAllowsCanBeWrittenWhole) {
    test::TempHome home;
    for (std::size_t length : {5u, 243u, 244u, 250u, 255u}) {
        const std::string name = std::string(length - 4, 'n') + ".jpg";
        auto file = AtomicFile::create(home.path() / name);
        ASSERT_TRUE(file) << length << ": " << file.error().message;
        EXPECT_LE(file->temp_path().filename().string().size(), 255u);
        EXPECT_TRUE(AtomicFile::is_temp_name(file->temp_path().filename().string(), name)) << length;
        ASSERT_TRUE(file->write("x"));
        ASSERT_TRUE(file->commit());
        EXPECT_EQ(*read_file(home.path() / name), "x");
    }
    // A cut stem in a name of several-byte characters stays whole characters.
    const std::string wide = [] {
        std::string s;
        while (s.size() < 250) s += "\xC3\xA9";  // é
        return s;
    }();
    auto file = AtomicFile::create(home.path() / wide);
    ASSERT_TRUE(file);
    const auto temp = file->temp_path().filename().string();
    EXPECT_EQ((temp.size() - 12) % 2, 0u) << temp;
    EXPECT_FALSE(AtomicFile::is_temp_name(temp, "other"));
}

TEST(Platform, MakeDirectoriesRefusesAFileInTheWay) {
    test::TempHome home;
    ASSERT_TRUE(make_directories(home.path() / "x" / "y", true));
    struct stat st {};
    ASSERT_EQ(::stat((home.path() / "x").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_TRUE(make_directories(home.path() / "x" / "y"));
    ASSERT_TRUE(write_file_atomic(home.path() / "file", "x"));
    EXPECT_FALSE(make_directories(home.path() / "file"));
    EXPECT_FALSE(make_directories(home.path() / "file" / "below"));
}

TEST(Platform, RandomHexIsFreshEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 16; ++i) {
        auto h = random_hex(16);
        ASSERT_TRUE(h);
        ASSERT_EQ(h->size(), 32u);
        EXPECT_EQ(h->find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(*h);
    }
    EXPECT_EQ(seen.size(), 16u);
}

TEST(Platform, FindProgramWantsAnExecutableRegularFile) {
    test::TempHome home;
    auto bin = home.path() / "bin";
    fs::create_directory(bin);
    auto make = [&](const char* name, unsigned mode) {
        std::ofstream(bin / name) << "#!/bin/sh\n";
        ::chmod((bin / name).c_str(), mode);
    };
    make("tool", 0755);
    make("plain", 0644);
    fs::create_directory(bin / "dir");
    std::string path = "/nonexistent:" + bin.string();
    EXPECT_EQ(find_program("tool", path), bin / "tool");
    EXPECT_EQ(find_program("plain", path), std::nullopt);
    EXPECT_EQ(find_program("dir", path), std::nullopt);
    EXPECT_EQ(find_program((bin / "tool").string(), ""), bin / "tool");
    EXPECT_EQ(find_program("", path), std::nullopt);
}

TEST(Platform, RunCaptureFeedsInputAndCollectsBothStreams) {
    auto r = run_capture({.program = "sh", .args = {"-c", "cat; echo oops >&2; exit 3"}}, "hello");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->out, "hello");
    EXPECT_EQ(r->err, "oops\n");
    EXPECT_EQ(r->exit_code, 3);
    auto missing = run_capture({.program = "no-such-program-zeph"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
}

TEST(Platform, SpawnDetachedOutlivesNobodyAndHoldsNoDescriptors) {
    test::TempHome home;
    auto out = home.path() / "fds";
    std::string script = "ls /proc/self/fd > " + out.string() + ".tmp; mv " + out.string() + ".tmp " + out.string();
    ASSERT_TRUE(spawn_detached({.program = "sh", .args = {"-c", script}}));
    for (int i = 0; i < 200 && !fs::exists(out); ++i) ::usleep(10000);
    ASSERT_TRUE(fs::exists(out));
    std::ifstream in(out);
    std::set<std::string> fds;
    for (std::string line; std::getline(in, line);) fds.insert(line);
    // ls itself opens one directory descriptor while listing.
    EXPECT_LE(fds.size(), 4u);
    EXPECT_TRUE(fds.count("0") && fds.count("1") && fds.count("2"));
    auto missing = spawn_detached({.program = "/nonexistent/zeph-prog"});
    EXPECT_FALSE(missing);
}

TEST(Platform, EnvironmentStringsAndAccountShell) {
    test::TempHome home;
    home.set("ZEPH_ENV_MARK", "a=b");
    auto all = environment_strings();
    EXPECT_NE(std::find(all.begin(), all.end(), "ZEPH_ENV_MARK=a=b"), all.end());
    home.set("SHELL", "/not/the/account/one");
    auto shell = account_shell();
    ASSERT_TRUE(shell);
    EXPECT_NE(*shell, "/not/the/account/one");
    EXPECT_TRUE(shell->is_absolute());
}

TEST(Platform, RunOnThreadGivesTheStackAndNameAskedFor) {
    size_t stack = 0;
    char name[16] = {};
    std::thread::id id;
    auto ran = run_on_thread("app-context-with-a-long-name", 8u << 20, [&] {
        pthread_attr_t attr;
        ASSERT_EQ(::pthread_getattr_np(::pthread_self(), &attr), 0);
        ::pthread_attr_getstacksize(&attr, &stack);
        ::pthread_attr_destroy(&attr);
        ::pthread_getname_np(::pthread_self(), name, sizeof name);
        id = std::this_thread::get_id();
    });
    ASSERT_TRUE(ran);
    EXPECT_GE(stack, 8u << 20);
    EXPECT_STREQ(name, "app-context-wit");
    EXPECT_NE(id, std::this_thread::get_id());
}

// Reads a descriptor to its end.
std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return out;
        out.append(buf, static_cast<size_t>(n));
    }
}

TEST(ChildProcess, PipesCarryInputAndOneOrderedLogAndTheExitStatusComesBack) {
    ChildOptions options{.in = Stdio::Pipe, .out = Stdio::Pipe, .err_to_out = true};
    auto child = ChildProcess::spawn({.program = "sh", .args = {"-c", "read x; echo \"got $x\"; echo oops >&2; exit 4"}},
                                     options);
    ASSERT_TRUE(child) << child.error().message;
    EXPECT_EQ(child->try_wait(), std::nullopt);  // blocked on its input
    EXPECT_EQ(child->stderr_fd(), -1);
    ASSERT_EQ(::write(child->stdin_fd(), "hi\n", 3), 3);
    child->close_stdin();
    EXPECT_EQ(read_all(child->stdout_fd()), "got hi\noops\n");
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->exit_code, 4);
    EXPECT_EQ(child->try_wait()->exit_code, 4);
    EXPECT_TRUE(child->signal(SIGTERM));  // reaped: nothing to signal, and no error
}

TEST(ChildProcess, DroppingTheHandleEndsTheWholeGroup) {
    ChildOptions options{.out = Stdio::Pipe, .own_process_group = true};
    auto child = ChildProcess::spawn({.program = "sh", .args = {"-c", "sleep 1000 & echo $!; wait"}}, options);
    ASSERT_TRUE(child) << child.error().message;
    std::string line;
    char c;
    while (::read(child->stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
    const long leader = child->pid(), sleeper = std::stol(line);
    EXPECT_EQ(::getpgid(static_cast<pid_t>(sleeper)), leader);
    { auto dropped = std::move(*child); }
    EXPECT_TRUE(test::wait_until([&] { return test::process_ended(sleeper) && test::process_ended(leader); }));
}

// The helper of the next test: another thread keeps starting groups while the program ends,
// and the end is slow after the groups were ended (as a sanitizer's leak check makes it).
TEST(ChildProcess, HelperStartingGroupsWhileTheProgramEnds) {
    const char* mark = std::getenv("ZEPH_GROUP_MARK");
    if (!mark) GTEST_SKIP() << "run by ChildProcess.AGroupStartedWhileTheProgramEndsGoesDownWithIt";
    // Registered before the first group, so it runs after they are ended.
    std::atexit([] { std::this_thread::sleep_for(std::chrono::milliseconds(500)); });
    std::thread([text = std::string(mark)] {
        for (;;) {
            ChildOptions options{.own_process_group = true, .die_with_parent = false};
            auto child = ChildProcess::spawn({.program = "sh", .args = {"-c", "sleep 1000; : " + text}}, options);
            if (child) (void)child->wait();
        }
    }).detach();
    ASSERT_TRUE(test::wait_until([&] { return !test::processes_with(mark).empty(); }));
    std::exit(0);
}

TEST(ChildProcess, AGroupStartedWhileTheProgramEndsGoesDownWithIt) {
    test::TempHome home;
    const std::string mark = "zeph-group-mark-" + std::to_string(::getpid());
    home.set("ZEPH_GROUP_MARK", mark);
    auto helper = run_capture(
        {.program = "/proc/self/exe", .args = {"--gtest_filter=ChildProcess.HelperStartingGroupsWhileTheProgramEnds"}}, {},
        std::chrono::seconds(60));
    ASSERT_TRUE(helper) << helper.error().message;
    EXPECT_EQ(helper->exit_code, 0) << helper->out << helper->err;
    EXPECT_TRUE(test::wait_until([&] { return test::processes_with(mark).empty(); }, std::chrono::seconds(5)))
        << "left behind: " << test::processes_with(mark);
    (void)run_capture({.program = "pkill", .args = {"-KILL", "-f", mark}});
}

// The look for processes that runs while others end: a file of /proc opened before its process
// ended fails to read after (reopened through the descriptor, it opens and then fails), and
// must count as empty rather than throw.
TEST(ProcessLook, AProcessFileReadAfterItsProcessEndedIsEmpty) {
    auto child = ChildProcess::spawn({.program = "sleep", .args = {"1000"}});
    ASSERT_TRUE(child);
    const int fd = ::open(("/proc/" + std::to_string(child->pid()) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(child->kill());
    ASSERT_TRUE(child->wait());
    EXPECT_EQ(test::proc_text("/proc/self/fd/" + std::to_string(fd)), "");
    ::close(fd);
}

TEST(ChildProcess, TheExitDescriptorBecomesReadableOnlyOnceTheChildHasEnded) {
    auto child = ChildProcess::spawn({.program = "sleep", .args = {"1000"}});
    ASSERT_TRUE(child);
    auto fd = child->exit_descriptor();
    ASSERT_TRUE(fd) << fd.error().message;
    pollfd p{*fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    ASSERT_TRUE(child->kill());
    EXPECT_EQ(::poll(&p, 1, 10000), 1);
    EXPECT_EQ(child->try_wait()->term_signal, SIGKILL);
    ::close(*fd);
}

TEST(ChildProcess, WaitForGivesUpAtItsLimitAndTheChildKeepsRunning) {
    auto child = ChildProcess::spawn({.program = "sleep", .args = {"1000"}});
    ASSERT_TRUE(child);
    auto early = child->wait_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(early);
    EXPECT_EQ(*early, std::nullopt);
    ASSERT_TRUE(child->kill());
    auto ended = child->wait_for(std::chrono::seconds(10));
    ASSERT_TRUE(ended && *ended);
    EXPECT_EQ((*ended)->term_signal, SIGKILL);
    EXPECT_EQ((*ended)->exit_code, -1);
}

TEST(ChildProcess, AChildStartedFromAThreadThatEndedStillRuns) {
    std::optional<ChildProcess> child;
    std::thread([&] {
        auto made = ChildProcess::spawn({.program = "sleep", .args = {"1000"}});
        if (made) child.emplace(std::move(*made));
    }).join();
    ASSERT_TRUE(child);
    auto early = child->wait_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(early);
    EXPECT_EQ(*early, std::nullopt) << "killed when the starting thread ended";
}

TEST(ChildProcess, ProgramsThatCannotStartFailWithTheirReason) {
    test::TempHome home;
    auto plain = home.path() / "plain";
    std::ofstream(plain) << "not a program\n";
    fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
    auto missing = ChildProcess::spawn({.program = "no-such-program-zeph"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
    auto no_dir = ChildProcess::spawn({.program = "true", .cwd = home.path() / "nowhere"});
    ASSERT_FALSE(no_dir);
    EXPECT_EQ(no_dir.error().kind, ErrorKind::NotFound);
    auto sh_script = home.path() / "script";
    std::ofstream(sh_script) << "#!/bin/sh\nexit 0\n";
    fs::permissions(sh_script, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(ChildProcess::spawn({.program = sh_script}));  // not executable
}

TEST(Platform, RunCaptureWithALimitKillsWhatOverrunsItWithItsChildren) {
    auto quick = run_capture({.program = "sh", .args = {"-c", "echo done"}}, {}, std::chrono::seconds(30));
    ASSERT_TRUE(quick) << quick.error().message;
    EXPECT_EQ(quick->out, "done\n");
    EXPECT_EQ(quick->exit_code, 0);

    // The background sleep keeps the output pipe open: only the group kill ends the run.
    auto slow = run_capture({.program = "sh", .args = {"-c", "sleep 1000 & echo $! ; wait"}}, {}, std::chrono::milliseconds(300));
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().kind, ErrorKind::TimedOut);
    EXPECT_EQ(slow.error().message, "sh timed out after 300 ms");
}

TEST(Platform, PrivateTempDirIsOursAndClosedToOthers) {
    test::TempHome home;
    auto dir = private_temp_dir();
    ASSERT_TRUE(dir) << dir.error().message;
    EXPECT_EQ(*dir, home.path() / "run" / "zephforge");
    EXPECT_EQ(fs::status(*dir).permissions() & fs::perms::all, fs::perms::owner_all);
    fs::permissions(*dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    ASSERT_TRUE(private_temp_dir());
    EXPECT_EQ(fs::status(*dir).permissions() & fs::perms::all, fs::perms::owner_all);

    home.unset("XDG_RUNTIME_DIR");
    auto cache = private_temp_dir();
    ASSERT_TRUE(cache) << cache.error().message;
    EXPECT_EQ(*cache, home.path() / "home" / ".cache" / "ZephForge");

    // Somebody else's link in its place is refused, not followed.
    fs::remove(*cache);
    fs::create_directory_symlink(home.path() / "tmp", *cache);
    EXPECT_FALSE(private_temp_dir());
}

}  // namespace
}  // namespace zeph::platform
