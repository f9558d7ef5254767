#include "companion/network/zerotier.h"

#include <chrono>

#include <gtest/gtest.h>

#include "testing/stand_in.h"
#include "testing/temp_home.h"

namespace zeph::webcam {
namespace {

using Addresses = std::vector<ZeroTierAddress>;

TEST(ZeroTier, CliOutputGivesTheIpv4AddressesOfNetworksThatAreOk) {
    struct Case {
        const char* what;
        const char* output;
        std::optional<Addresses> want;
    };
    const Case cases[] = {
        {"name, prefix length cut",
         R"([{"status":"OK","name":"home","nwid":"8056c2e21c000001","assignedAddresses":["10.147.17.5/24"]}])",
         Addresses{{"10.147.17.5", "home"}}},
        {"nwid when there is no name",
         R"([{"status":"OK","nwid":"8056c2e21c000001","assignedAddresses":["fd80::1/88","10.1.2.3","","/8",7]}])",
         Addresses{{"10.1.2.3", "8056c2e21c000001"}}},
        {"a name that is no text is unknown, nwid unread",
         R"([{"status":"OK","name":5,"nwid":"x","assignedAddresses":["10.1.2.3/16"]},{"status":"OK","assignedAddresses":["10.9.9.9"]}])",
         Addresses{{"10.1.2.3", "unknown"}, {"10.9.9.9", "unknown"}}},
        {"status not OK, not an object, no address list",
         R"([{"status":"REQUESTING_CONFIGURATION","name":"a","assignedAddresses":["10.0.0.1/8"]},3,{"status":"OK","name":"b"},
             {"status":"OK","name":"c","assignedAddresses":"10.0.0.2"}])",
         Addresses{}},
        {"white space after the array", "[]\n  ", Addresses{}},
        {"not an array", R"({"status":"OK"})", std::nullopt},
        {"not JSON", "zerotier-cli: missing authentication token", std::nullopt},
        {"something after the array", "[] []", std::nullopt},
        {"not UTF-8", "[\"\xff\"]", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_zerotier_networks(c.output), c.want) << c.what;
}

TEST(ZeroTier, InterfacesNamedZtOrFethGiveTheirIpv4Addresses) {
    const std::vector<platform::InterfaceAddress> interfaces = {
        {"eth0", "192.168.1.4", true},  {"zt3jnmxk2c", "10.147.20.2", true}, {"zt3jnmxk2c", "fd80::2", false},
        {"feth1234", "10.5.0.1", true}, {"ZT0", "10.6.0.1", true},           {"lo", "127.0.0.1", true},
        {"zt0", "10.147.21.9", true},
    };
    EXPECT_EQ(zerotier_addresses_of(interfaces),
              (Addresses{{"10.147.20.2", "zt3jnmxk2c"}, {"10.5.0.1", "feth1234"}, {"10.147.21.9", "zt0"}}));
    EXPECT_EQ(to_json(Addresses{{"10.5.0.1", "feth1234"}}).dump(), R"([{"ip":"10.5.0.1","network":"feth1234"}])");
    EXPECT_EQ(join_ips({{"10.0.0.1", "a"}, {"10.0.0.2", "b"}}, ","), "10.0.0.1,10.0.0.2");
}

class ZeroTierCli : public testing::Test {
protected:
    void SetUp() override { home_.set("PATH", bin().string() + ":/usr/bin:/bin"); }
    std::filesystem::path bin() const { return home_.path() / "bin"; }
    test::TempHome home_;
};

TEST_F(ZeroTierCli, ItsListWinsAndNoAddressFallsBackToTheInterfaces) {
    test::write_stand_in(bin(), "zerotier-cli",
                         "[ \"$1 $2\" = '-j listnetworks' ] || exit 2\n"
                         "echo '[{\"status\":\"OK\",\"name\":\"lab\",\"assignedAddresses\":[\"10.147.17.5/24\"]}]'\n");
    EXPECT_EQ(detect_zerotier_ips(), (Addresses{{"10.147.17.5", "lab"}}));
    // Only IPv6 addresses: the interfaces decide, as they do when the program is missing.
    test::write_stand_in(bin(), "zerotier-cli",
                         "echo '[{\"status\":\"OK\",\"name\":\"lab\",\"assignedAddresses\":[\"fd00::1/88\"]}]'\n");
    EXPECT_EQ(detect_zerotier_ips(), zerotier_interface_ips());
    std::filesystem::remove(bin() / "zerotier-cli");
    EXPECT_EQ(detect_zerotier_ips(), zerotier_interface_ips());
}

TEST_F(ZeroTierCli, OneThatHangsIsEndedAtItsTimeLimit) {
    test::write_stand_in(bin(), "zerotier-cli", "sleep 60\n");
    // A shorter limit than the program's 5 s: the same end, sooner.
    const std::chrono::milliseconds limit(500);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(detect_zerotier_ips(limit), zerotier_interface_ips());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, limit - std::chrono::milliseconds(100));
    EXPECT_LT(took, std::chrono::seconds(30));
}

}  // namespace
}  // namespace zeph::webcam
