// ensure_daemon starts zeph-mux from the folder of the running executable when no daemon
// answers, and says so when there is none to start.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mux/pipe/pipe.h"
#include "testing/mux_daemon.h"
#include "testing/temp_home.h"

namespace zeph::mux {
namespace {

namespace fs = std::filesystem;

platform::ProcessResult run_probe(const fs::path& probe, std::optional<fs::path> cwd = std::nullopt) {
    platform::ProcessSpec spec;
    spec.program = probe;
    spec.cwd = std::move(cwd);
    auto result = platform::run_capture(spec);
    EXPECT_TRUE(result) << result.error().message;
    return result ? *result : platform::ProcessResult{};
}

TEST(EnsureDaemon, StartsTheProgramBesideTheExecutable) {
    test::TempHome home;
    test::DaemonReaper reaper;
    const fs::path bin = home.path() / "bin";
    fs::create_directories(bin);
    fs::copy_file(ZEPH_PROBE_PROGRAM, bin / "probe");
    fs::create_symlink(ZEPH_MUX_PROGRAM, bin / "zeph-mux");

    // Started from a project folder, the daemon still lives in the home folder, so that it
    // never keeps the folder it was started from busy.
    const fs::path project = home.path() / "project";
    fs::create_directories(project);
    auto first = run_probe(bin / "probe", project);
    EXPECT_EQ(first.exit_code, 0) << first.out << first.err;
    EXPECT_TRUE(first.out.starts_with("[mux] spawned daemon: " + (bin / "zeph-mux").string() + "\n")) << first.out;
    EXPECT_NE(first.out.find("connected zeph-mux-daemon/"), std::string::npos) << first.out;
    auto pid = reaper.daemon_pid();
    ASSERT_TRUE(pid);
    EXPECT_EQ(fs::read_symlink(fs::path("/proc") / std::to_string(*pid) / "cwd"), home.path() / "home");

    // A daemon answers now: nothing more is started.
    auto second = run_probe(bin / "probe");
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_TRUE(second.out.starts_with("connected ")) << second.out;
}

TEST(EnsureDaemon, NoProgramToStart) {
    test::TempHome home;
    const fs::path bin = home.path() / "bin";
    fs::create_directories(bin);
    fs::copy_file(ZEPH_PROBE_PROGRAM, bin / "probe");

    auto result = run_probe(bin / "probe");
    EXPECT_EQ(result.exit_code, 1);
    std::smatch took;
    ASSERT_TRUE(std::regex_search(result.out, took,
                                  std::regex("^error zeph-mux binary not found next to the current executable\n"
                                             "took ([0-9]+) ms\n$")))
        << result.out;
    EXPECT_GE(std::stoi(took[1]), 300);
}

// The socket folder as another user or a mistake may have left it. The client refuses it as
// the daemon would, at once, instead of starting a daemon that never listens and waiting 8 s.
void expect_refused_at_once(const fs::path& bin, const std::string& reason) {
    auto result = run_probe(bin / "probe");
    EXPECT_EQ(result.exit_code, 1);
    const std::string head = "error " + reason + "\ntook ";
    ASSERT_TRUE(result.out.starts_with(head)) << result.out;
    EXPECT_LT(std::stoi(result.out.substr(head.size())), 3000) << "no wait for a daemon";
    EXPECT_FALSE(fs::exists(fs::path(std::getenv("HOME")) / ".zephforge" / "zeph-mux.pid")) << "no daemon started";
}

fs::path bin_with_daemon(const test::TempHome& home) {
    const fs::path bin = home.path() / "bin";
    fs::create_directories(bin);
    fs::copy_file(ZEPH_PROBE_PROGRAM, bin / "probe");
    fs::create_symlink(ZEPH_MUX_PROGRAM, bin / "zeph-mux");
    return bin;
}

TEST(EnsureDaemon, AnUnsafeSocketFolderFailsAtOnceWithTheDaemonsReason) {
    test::TempHome home;
    test::DaemonReaper reaper;
    const fs::path bin = bin_with_daemon(home);
    const fs::path dir = socket_dir();
    const fs::path elsewhere = home.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);

    fs::create_directory_symlink(elsewhere, dir);
    expect_refused_at_once(bin, "unsafe socket folder " + dir.string() + ": not a directory");
    fs::remove(dir);

    std::ofstream(dir) << "x";
    expect_refused_at_once(bin, "unsafe socket folder " + dir.string() + ": not a directory");
    fs::remove(dir);

    fs::create_directory(dir);
    fs::permissions(dir, fs::perms::owner_all | fs::perms::others_exec, fs::perm_options::replace);
    expect_refused_at_once(bin, "unsafe socket folder " + dir.string() + ": mode 701, not 700");
}

// A local account of its own for the length of a test, removed afterwards.
class OtherUser {
public:
    OtherUser() : name_("zeph-other-" + std::to_string(::getpid())) {
        auto made = run({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", name_});
        if (!made || made->exit_code != 0) return;
        auto id = run({"id", "-u", name_});
        if (id && id->exit_code == 0) uid_ = static_cast<uid_t>(std::stoul(id->out));
    }
    ~OtherUser() { (void)run({"userdel", name_}); }
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    std::optional<uid_t> uid() const { return uid_; }

private:
    static Expected<platform::ProcessResult> run(std::vector<std::string> args) {
        platform::ProcessSpec spec;
        spec.program = args.front();
        spec.args.assign(args.begin() + 1, args.end());
        spec.env = std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
        return platform::run_capture(spec);
    }
    std::string name_;
    std::optional<uid_t> uid_;
};

TEST(EnsureDaemon, ASocketFolderMadeByAnotherUserFailsAtOnceWithTheDaemonsReason) {
    if (::geteuid() != 0) GTEST_SKIP() << "making another local user takes root";
    if (!platform::find_program("useradd", "/usr/sbin:/sbin")) GTEST_SKIP() << "no useradd on this system";
    test::TempHome home;
    test::DaemonReaper reaper;
    const fs::path bin = bin_with_daemon(home);
    OtherUser other;
    ASSERT_TRUE(other.uid()) << "useradd failed";

    // Made first by the other user, private to it, as the daemon would make its own.
    const fs::path dir = socket_dir();
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_EQ(::chown(dir.c_str(), *other.uid(), *other.uid()), 0);
    expect_refused_at_once(bin, fmt::format("unsafe socket folder {}: owned by uid {}, not 0", dir.string(), *other.uid()));
}

}  // namespace
}  // namespace zeph::mux
