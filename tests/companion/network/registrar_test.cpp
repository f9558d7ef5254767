#include "companion/network/registrar.h"

#include <gtest/gtest.h>

namespace zeph::webcam {
namespace {

using Args = std::vector<std::string>;

TEST(Registrar, ArgumentsForBothProgramsCarryAddressPortAndZeroTierButNoToken) {
    struct Case {
        const char* what;
        std::optional<std::string> host;
        std::vector<ZeroTierAddress> zerotier;
        Args avahi;
        Args dns_sd;
    };
    const Case cases[] = {
        {"no ZeroTier address: three TXT strings less the token",
         "studio",
         {},
         {"-s", "-d", "local", "studio ZephForge", "_zeph-cam._tcp", "3002", "ip=192.168.1.20", "apiPort=3002"},
         {"-R", "studio ZephForge", "_zeph-cam._tcp", "local", "3002", "ip=192.168.1.20", "apiPort=3002"}},
        {"two ZeroTier addresses, joined by a comma",
         "studio",
         {{"10.147.17.5", "home"}, {"10.147.18.9", "lab"}},
         {"-s", "-d", "local", "studio ZephForge", "_zeph-cam._tcp", "3002", "ip=192.168.1.20", "apiPort=3002",
          "ztIPs=10.147.17.5,10.147.18.9"},
         {"-R", "studio ZephForge", "_zeph-cam._tcp", "local", "3002", "ip=192.168.1.20", "apiPort=3002",
          "ztIPs=10.147.17.5,10.147.18.9"}},
        {"no host name",
         std::nullopt,
         {},
         {"-s", "-d", "local", "Unknown ZephForge", "_zeph-cam._tcp", "3002", "ip=192.168.1.20", "apiPort=3002"},
         {"-R", "Unknown ZephForge", "_zeph-cam._tcp", "local", "3002", "ip=192.168.1.20", "apiPort=3002"}},
    };
    for (const auto& c : cases) {
        const auto record = companion_service(c.host, "192.168.1.20", c.zerotier, 3002);
        EXPECT_EQ(kAvahiPublish.arguments(record), c.avahi) << c.what;
        EXPECT_EQ(kDnsSd.arguments(record), c.dns_sd) << c.what;
    }
    EXPECT_EQ(system_registrar().program, "avahi-publish");
}

}  // namespace
}  // namespace zeph::webcam
