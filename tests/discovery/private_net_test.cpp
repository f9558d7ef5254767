// The scan and the advertisement for real, inside the namespaces that private_net.sh makes:
// this machine is 10.200.0.2/24 with SSH listeners on 10.200.0.7 and .9 beside it, names come
// from a DNS stand-in on 127.0.0.1:53, and a real avahi daemon serves the namespace's veth.
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "companion/network/registrar.h"
#include "companion/network/zerotier.h"
#include "discovery/discovery.h"
#include "platform/platform.h"
#include "testing/tcp_listener.h"
#include "testing/wait.h"

namespace zeph::discovery {
namespace {

using namespace std::chrono_literals;
using Services = std::vector<DiscoveredService>;

bool private_network() { return std::getenv("ZEPH_PRIVATE_NET") != nullptr; }

// A DNS server on 127.0.0.1:53 that knows one PTR name and answers NXDOMAIN for the rest.
class DnsStandIn {
public:
    explicit DnsStandIn(std::map<std::string, std::string> names) : names_(std::move(names)) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(53);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ADD_FAILURE() << "cannot bind 127.0.0.1:53";
        thread_ = std::thread([this] { serve(); });
    }
    ~DnsStandIn() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::set<std::string> asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            unsigned char q[512];
            sockaddr_in from{};
            socklen_t size = sizeof from;
            auto n = ::recvfrom(fd_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &size);
            if (n < 17) continue;
            // The question's name, label by label, after the 12-byte header.
            std::string name;
            std::size_t at = 12;
            while (at < static_cast<std::size_t>(n) && q[at] != 0) {
                if (!name.empty()) name += '.';
                name.append(reinterpret_cast<const char*>(q + at + 1), q[at]);
                at += q[at] + 1u;
            }
            const std::size_t question_end = at + 5;  // the root label, type and class
            if (question_end > static_cast<std::size_t>(n)) continue;
            {
                std::lock_guard lock(mutex_);
                asked_.insert(name);
            }
            std::string reply(reinterpret_cast<const char*>(q), question_end);
            reply[2] = static_cast<char>(0x81);  // a response, recursion asked for
            reply[3] = static_cast<char>(0x80);  // recursion available
            reply[6] = reply[7] = reply[8] = reply[9] = reply[10] = reply[11] = 0;
            auto known = names_.find(name);
            if (known == names_.end()) {
                reply[3] = static_cast<char>(0x83);  // NXDOMAIN
            } else {
                reply[7] = 1;
                std::string rdata;
                std::size_t start = 0;
                const std::string& target = known->second;
                while (start < target.size()) {
                    auto dot = target.find('.', start);
                    if (dot == std::string::npos) dot = target.size();
                    rdata += static_cast<char>(dot - start);
                    rdata += target.substr(start, dot - start);
                    start = dot + 1;
                }
                rdata += '\0';
                reply += std::string("\xC0\x0C\x00\x0C\x00\x01\x00\x00\x00\x3C", 10);
                reply += static_cast<char>(rdata.size() >> 8);
                reply += static_cast<char>(rdata.size() & 0xFF);
                reply += rdata;
            }
            ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
        }
    }

    std::map<std::string, std::string> names_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::set<std::string> asked_;
};

// The resolved "=" lines of a terminating browse for `type`.
std::vector<std::string> browse_lines(const std::string& type) {
    platform::ProcessSpec spec{"avahi-browse", {"-p", "-r", "-k", "-t", type}, std::nullopt, std::nullopt};
    auto run = platform::run_capture(spec, {}, 10s);
    std::vector<std::string> lines;
    if (!run) return lines;
    std::size_t start = 0;
    while (start < run->out.size()) {
        auto end = run->out.find('\n', start);
        if (end == std::string::npos) end = run->out.size();
        if (run->out.compare(start, 2, "=;") == 0) lines.push_back(run->out.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

class PrivateNet : public testing::Test {
protected:
    void SetUp() override {
        if (!private_network()) GTEST_SKIP() << "runs inside private_net.sh's namespaces (its CTest entry)";
    }
};

TEST_F(PrivateNet, TheZeroTierFallbackFindsTheTunAddress) {
    const std::vector<webcam::ZeroTierAddress> want = {{"10.147.20.2", "zt0"}};
    EXPECT_EQ(webcam::zerotier_interface_ips(), want);
    EXPECT_EQ(webcam::detect_zerotier_ips(), want);  // no zerotier-cli here
}

TEST_F(PrivateNet, TheRegistrarsRecordIsFoundWithItsTxtAndTheScanListsSshHostsBothWays) {
    ASSERT_EQ(platform::local_ip_string(), "10.200.0.2");
    // The registrar, once the daemon is up (until then avahi-publish ends at once: not started).
    std::optional<platform::ChildProcess> record;
    ASSERT_TRUE(test::wait_until(
        [&] {
            return (record = webcam::advertise_bonjour("10.200.0.2", {{"10.147.20.2", "zt0"}}, 3002)).has_value();
        },
        30s));
    const std::string instance = platform::host_name().value_or("Unknown") + " ZephForge";
    std::vector<std::string> found;
    ASSERT_TRUE(test::wait_until([&] { return !(found = browse_lines("_zeph-cam._tcp")).empty(); }, 20s));
    auto service = parse_browse_line(found.front());
    ASSERT_TRUE(service) << found.front();
    EXPECT_EQ(service->name, instance);
    EXPECT_EQ(service->address, "10.200.0.2");
    EXPECT_EQ(service->port, 3002);
    for (const char* txt : {"\"ip=10.200.0.2\"", "\"apiPort=3002\"", "\"ztIPs=10.147.20.2\""})
        EXPECT_NE(found.front().find(txt), std::string::npos) << found.front();
    EXPECT_EQ(found.front().find("token"), std::string::npos);

    // An SSH service published on this machine, and SSH listeners beside it, one named by DNS.
    auto ssh = platform::ChildProcess::spawn({"avahi-publish", {"-s", "lab box", "_ssh._tcp", "22"}, std::nullopt, std::nullopt});
    ASSERT_TRUE(ssh);
    ASSERT_TRUE(test::wait_until([&] { return !browse_lines("_ssh._tcp").empty(); }, 20s));
    test::TcpListener own("10.200.0.2", 22), unnamed("10.200.0.7", 22), named("10.200.0.9", 22);
    ASSERT_TRUE(own.ok() && unnamed.ok() && named.ok());
    DnsStandIn dns(std::map<std::string, std::string>{{"9.0.200.10.in-addr.arpa", "build-box.lan."}});

    auto scanned = scan_network();
    const std::string host = platform::host_name().value_or("Unknown") + ".local";
    EXPECT_EQ(scanned, (Services{{"lab box", host, "10.200.0.2", 22},
                                 {"10.200.0.7", "10.200.0.7", "10.200.0.7", 22},
                                 {"build-box.lan", "build-box.lan", "10.200.0.9", 22}}));
    // Its own address is never swept, so never looked up.
    EXPECT_EQ(dns.asked(), (std::set<std::string>{"7.0.200.10.in-addr.arpa", "9.0.200.10.in-addr.arpa"}));
}

}  // namespace
}  // namespace zeph::discovery
