// ensure_daemon starts zeph-mux from the folder of the running executable when no daemon
// answers, and says so when there is none to start.
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "testing/mux_daemon.h"
#include "testing/temp_home.h"

namespace zeph::mux {
namespace {

namespace fs = std::filesystem;

platform::ProcessResult run_probe(const fs::path& probe) {
    platform::ProcessSpec spec;
    spec.program = probe;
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

    auto first = run_probe(bin / "probe");
    EXPECT_EQ(first.exit_code, 0) << first.out << first.err;
    EXPECT_TRUE(first.out.starts_with("[mux] spawned daemon: " + (bin / "zeph-mux").string() + "\n")) << first.out;
    EXPECT_NE(first.out.find("connected zeph-mux-daemon/"), std::string::npos) << first.out;
    ASSERT_TRUE(reaper.daemon_pid());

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

}  // namespace
}  // namespace zeph::mux
