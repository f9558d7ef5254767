// The companion server's network presence for real, with stand-ins on PATH for the registrar
// (avahi-publish: writes its arguments and pid, then sleeps) and zerotier-cli. Each CTest entry
// runs in a network namespace of its own (see CMakeLists.txt): ports 3002-3011 and every
// loopback listener are the test's alone, and the local address is 127.0.0.1.
#include <atomic>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "companion/loopback_client.h"
#include "companion/recording_app.h"
#include "companion/server.h"
#include "framework/runtime.h"
#include "platform/platform.h"
#include "testing/loopback_server.h"
#include "testing/sanitizer.h"
#include "testing/stand_in.h"
#include "testing/tcp_listener.h"
#include "testing/temp_home.h"
#include "testing/wait.h"

namespace zeph::webcam {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool private_network() { return std::getenv("ZEPH_PRIVATE_NET") != nullptr; }

// The health loop's period here: the program's 12 s would make each pass a long wait.
constexpr auto kPeriod = 200ms;
// A zerotier-cli that hangs is given up after this here, not after the program's 5 s.
constexpr auto kHangingCliLimit = 500ms;

// A registrar that holds on: its pid and arguments, one a line, written whole, then sleep.
const std::string kSleepingRegistrar =
    "dir=$(dirname \"$0\")\n"
    "echo $$ >> \"$dir/attempts\"\n"
    "printf '%s\\n' \"$@\" > \"$dir/args.new\" && mv \"$dir/args.new\" \"$dir/args\"\n"
    "echo $$ > \"$dir/pid.new\" && mv \"$dir/pid.new\" \"$dir/pid\"\n"
    "exec sleep 600\n";
// One that ends at once, as avahi-publish does when no avahi daemon runs.
const std::string kFailingRegistrar =
    "echo $$ >> \"$(dirname \"$0\")/attempts\"\n"
    "echo 'Failed to create client object: Daemon not running' >&2\n"
    "exit 1\n";
const std::string kZeroTierFixture =
    "echo '[{\"status\":\"OK\",\"name\":\"home\",\"assignedAddresses\":[\"10.147.17.5/24\",\"fd80::5/88\"]},"
    "{\"status\":\"OK\",\"nwid\":\"lab\",\"assignedAddresses\":[\"10.147.18.9/16\"]}]'\n";

std::string read_text(const fs::path& path) { return platform::read_file(path).value_or(""); }

std::size_t line_count(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// One GET on a fresh connection to 127.0.0.1.
std::pair<int, std::string> get(std::uint16_t port, const std::string& target, const std::string& token) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    auto res = client.Get(target, {{"Authorization", "Bearer " + token}});
    if (!res) return {0, ""};
    return {res->status, res->body};
}

class Presence : public testing::Test {
protected:
    void SetUp() override {
        if (!private_network()) GTEST_SKIP() << "needs the private network namespace of its CTest entry";
        home.set("PATH", bin().string() + ":/usr/bin:/bin");
        test::write_stand_in(bin(), "avahi-publish", kSleepingRegistrar);
        test::write_stand_in(bin(), "zerotier-cli", kZeroTierFixture);
    }
    void TearDown() override {
        if (server) server->stop();
    }
    void start() {
        auto made = create_webcam_state(app);
        ASSERT_TRUE(made);
        state = std::move(*made);
        server = WebcamServer::start(state, runtime.executor(), timings);
        ASSERT_TRUE(server);
    }
    fs::path bin() const { return home.path() / "bin"; }
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (auto& e : app->events("debug-log"))
            if (e.payload["type"] == "system") out.push_back(e.payload["message"]);
        return out;
    }
    bool has_message(const std::string& message) {
        auto all = messages();
        return std::find(all.begin(), all.end(), message) != all.end();
    }

    test::TempHome home;
    std::shared_ptr<test::RecordingApp> app = std::make_shared<test::RecordingApp>();
    framework::Runtime runtime{2};
    // The start-up lines come 100 ms after the start, not 2 s; a registrar that has run for
    // 500 ms, not 1 s, has started (the failing one ends within milliseconds).
    ServerTimings timings{.health_period = kPeriod, .startup_log_delay = 100ms, .registrar_settle_time = 500ms};
    WebcamState state;
    std::unique_ptr<WebcamServer> server;
};

TEST_F(Presence, TheRecordCarriesAddressPortAndZeroTierAndAnEndedRegistrarComesBack) {
    start();
    const std::string host = platform::host_name().value_or("Unknown");
    EXPECT_EQ(read_text(bin() / "args"), "-s\n-d\nlocal\n" + host +
                                             " ZephForge\n_zeph-cam._tcp\n3002\nip=127.0.0.1\napiPort=3002\n"
                                             "ztIPs=10.147.17.5,10.147.18.9\n");
    EXPECT_EQ(read_text(bin() / "args").find(*state.token), std::string::npos);
    ASSERT_TRUE(test::wait_until([&] { return messages().size() >= 3; }, 10s));
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"Server started on 0.0.0.0:3002", "ZeroTier IPs detected: 10.147.17.5, 10.147.18.9",
                                        "Bonjour advertising _zeph-cam._tcp on 127.0.0.1:3002"}));

    // Killed from outside: the next pass starts another, and says so in the debug log.
    const std::string recovered = "Bonjour auto-recovered on 127.0.0.1:3002 (dns-sd had exited)";
    const pid_t first = std::stoi(read_text(bin() / "pid"));
    const auto killed_at = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_TRUE(test::wait_until([&] { return has_message(recovered); }, 20s));
    EXPECT_LE(std::chrono::steady_clock::now() - killed_at, kPeriod + 5s);  // about one period
    const pid_t second = std::stoi(read_text(bin() / "pid"));
    EXPECT_NE(second, first);
    EXPECT_NE(test::process_state(second), 0);
    EXPECT_TRUE(test::process_ended(first));

    // A restart whose registrar ends at once has not recovered, and every pass tries again.
    app->clear();
    test::write_stand_in(bin(), "avahi-publish", kFailingRegistrar);
    fs::remove(bin() / "attempts");
    ASSERT_EQ(::kill(second, SIGKILL), 0);
    ASSERT_TRUE(test::wait_until([&] { return line_count(read_text(bin() / "attempts")) >= 2; }, 2 * kPeriod + 6s));
    EXPECT_FALSE(has_message(recovered));
    test::write_stand_in(bin(), "avahi-publish", kSleepingRegistrar);
    ASSERT_TRUE(test::wait_until([&] { return has_message(recovered); }, kPeriod + 6s));

    // Stopping the server ends the registrar it holds.
    const pid_t third = std::stoi(read_text(bin() / "pid"));
    server->stop();
    EXPECT_TRUE(test::wait_until([&] { return test::process_ended(third); }, 5s));
}

TEST_F(Presence, ARegistrarThatEndsAtOnceAndAHangingZeroTierCliHoldNothingUp) {
    test::write_stand_in(bin(), "avahi-publish", kFailingRegistrar);
    test::write_stand_in(bin(), "zerotier-cli", "exec sleep 600\n");
    timings.zerotier_cli_limit = kHangingCliLimit;
    const auto started = std::chrono::steady_clock::now();
    start();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, kHangingCliLimit - 100ms);
    EXPECT_LT(took, kHangingCliLimit + 10s);
    EXPECT_EQ(get(server->port(), "/webcam/status", *state.token).first, 200);
    // Not started: no Bonjour start-up line, and no pass tries again or claims a recovery.
    ASSERT_TRUE(test::wait_until([&] { return !messages().empty(); }, 10s));
    std::this_thread::sleep_for(4 * kPeriod);  // a few passes, to see that nothing happens
    EXPECT_EQ(messages(), (std::vector<std::string>{"Server started on 0.0.0.0:3002"}));
    EXPECT_EQ(line_count(read_text(bin() / "attempts")), 1u);
}

TEST_F(Presence, DiscoverListsLocalServersButNotItsOwnPortWithTheZeroTierAddresses) {
    // 3002 taken, so the server runs on 3003, one of the probed ports.
    test::TcpListener blocker("0.0.0.0", 3002);
    ASSERT_TRUE(blocker.ok());
    // A page on 5173; a listener that never speaks HTTP on 8080; a page that answers 404 on 9000.
    test::LoopbackServer demo, missing;
    demo.server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><head><TITLE> Demo </TITLE></head></html>", "text/html");
    });
    missing.server.set_error_handler(
        [](const httplib::Request&, httplib::Response& res) { res.set_content("<title>Not Found</title>", "text/html"); });
    demo.start(5173);
    missing.start(9000);
    ASSERT_EQ(demo.port(), 5173);
    ASSERT_EQ(missing.port(), 9000);
    test::TcpListener raw("127.0.0.1", 8080);
    ASSERT_TRUE(raw.ok());

    start();
    ASSERT_EQ(server->port(), 3003);
    EXPECT_NE(read_text(bin() / "args").find("\n3003\n"), std::string::npos);
    auto [status, body] = get(3003, "/discover", *state.token);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, R"({"services":[{"port":5173,"title":"Demo"},{"port":8080,"title":null},{"port":9000,"title":null}],)"
                    R"("zerotier":[{"ip":"10.147.17.5","network":"home"},{"ip":"10.147.18.9","network":"lab"}]})");
    EXPECT_EQ(get(3003, "/discover", "wrong").first, 401);
}

// A local page that never ends: its head and title, then bytes for as long as anyone reads.
class EndlessPage {
public:
    explicit EndlessPage(std::uint16_t port) : listener_("127.0.0.1", port) {
        thread_ = std::thread([this] {
            const std::string head =
                "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html><head><title>Endless</title></head><body>";
            const std::string filler(64 * 1024, 'x');
            while (!stop_) {
                int fd = listener_.accept_for(200ms);
                if (fd < 0) continue;
                char request[4096];
                (void)::recv(fd, request, sizeof request, 0);
                if (test::send_text(fd, head))
                    while (!stop_ && test::send_text(fd, filler)) {
                    }
                ::close(fd);
            }
        });
    }
    ~EndlessPage() {
        stop_ = true;
        thread_.join();
    }
    bool ok() const { return listener_.ok(); }

private:
    test::TcpListener listener_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(Presence, DiscoverReadsOnlyTheStartOfEndlessPages) {
    std::vector<std::unique_ptr<EndlessPage>> pages;
    for (std::uint16_t page : {3000, 3001, 3004, 3005}) {
        pages.push_back(std::make_unique<EndlessPage>(page));
        ASSERT_TRUE(pages.back()->ok()) << page;
    }
    start();
    ASSERT_EQ(server->port(), 3002);
    const long before = test::resident_kb();
    test::PeakResident sampler;
    auto [status, body] = get(3002, "/discover", *state.token);
    const long peak = sampler.stop();
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body.substr(0, body.find("],") + 1),
              R"({"services":[{"port":3000,"title":"Endless"},{"port":3001,"title":"Endless"},)"
              R"({"port":3004,"title":"Endless"},{"port":3005,"title":"Endless"}])");
    // The address sanitizer keeps freed memory in quarantine: there only the paths run.
    if (!test::address_sanitizer) {
        EXPECT_LT(peak - before, 20 * 1024) << "kB more at the peak";
    }
}

}  // namespace
}  // namespace zeph::webcam
