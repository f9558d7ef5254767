#include "discovery/discovery.h"

#include <gtest/gtest.h>

#include "testing/stand_in.h"
#include "testing/temp_home.h"

namespace zeph::discovery {
namespace {

using Services = std::vector<DiscoveredService>;

TEST(Browse, LabelEscapesAreUndone) {
    EXPECT_EQ(unescape_label("My\\032Mac\\046local"), "My Mac.local");
    EXPECT_EQ(unescape_label("a\\.b\\\\c"), "a.b\\c");
    EXPECT_EQ(unescape_label("caf\\195\\169"), "caf\xc3\xa9");
    EXPECT_EQ(unescape_label("\\999x"), "999x");
    EXPECT_EQ(unescape_label("end\\"), "end\\");
}

TEST(Browse, OnlyWholeResolvedLinesCount) {
    auto line = parse_browse_line("=;veth0;IPv4;build\\032box;_ssh._tcp;local;build-box.local;10.200.0.9;22;\"a=b\"");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->name, "build box");
    EXPECT_EQ(line->type, "_ssh._tcp");
    EXPECT_EQ(line->domain, "local");
    EXPECT_EQ(line->host, "build-box.local");
    EXPECT_EQ(line->address, "10.200.0.9");
    EXPECT_EQ(line->port, 22);
    for (const char* refused :
         {"+;veth0;IPv4;build\\032box;_ssh._tcp;local", "=;veth0;IPv4;x;_ssh._tcp;local;h.local;10.0.0.1;",
          "=;veth0;IPv4;x;_ssh._tcp;local;h.local;10.0.0.1;70000;", "=;veth0;IPv4;x;_ssh._tcp;local;h.local;10.0.0.1", "",
          "Failed to create client object: Daemon not running"})
        EXPECT_FALSE(parse_browse_line(refused)) << refused;
}

TEST(Browse, OneEntryPerFullNamePreferringAnIpv4Address) {
    const std::string output =
        "+;veth0;IPv6;pi;_ssh._tcp;local\n"
        "=;veth0;IPv6;pi;_ssh._tcp;local;pi.local.;fe80::1;22;\n"
        "=;veth0;IPv4;pi;_ssh._tcp;local;pi.local;10.0.0.5;22;\n"
        "=;veth1;IPv4;pi;_ssh._tcp;local;pi.local;10.0.0.6;22;\n"
        "=;veth0;IPv4;nas;_ssh._tcp;local;nas.local..;10.0.0.5;2222;\n"
        "=;veth0;IPv6;v6only;_ssh._tcp;local;v6.local;fd00::7;22;\n";
    EXPECT_EQ(browsed_services(output), (Services{{"pi", "pi.local", "10.0.0.5", 22},
                                                  {"nas", "nas.local", "10.0.0.5", 2222},
                                                  {"v6only", "v6.local", "fd00::7", 22}}));
}

TEST(Merge, FirstEntryPerAddressOrHostNameWinsAndTheBrowseComesFirst) {
    const Services browsed = {
        {"pi", "pi.local", "10.0.0.5", 22},
        {"nas", "nas.local", "10.0.0.5", 2222},  // a second service on that address: dropped
        {"laptop", "laptop.local", std::nullopt, 22},
    };
    const Services swept = {
        {"10.0.0.4", "10.0.0.4", "10.0.0.4", 22},
        {"pi.lan", "pi.lan", "10.0.0.5", 22},          // found both ways: the browse's entry stays
        {"laptop.lan", "laptop.lan", "10.0.0.8", 22},  // the browse entry has no address: both stay
    };
    EXPECT_EQ(merge_services(browsed, swept), (Services{{"pi", "pi.local", "10.0.0.5", 22},
                                                        {"laptop", "laptop.local", std::nullopt, 22},
                                                        {"10.0.0.4", "10.0.0.4", "10.0.0.4", 22},
                                                        {"laptop.lan", "laptop.lan", "10.0.0.8", 22}}));
    EXPECT_EQ(to_json(browsed[2]).dump(), R"({"service_name":"laptop","hostname":"laptop.local","ip_address":null,"port":22})");
}

TEST(Sweep, CandidatesAreTheSlash24WithoutTheOwnAddress) {
    auto candidates = sweep_candidates("10.200.0.2");
    ASSERT_EQ(candidates.size(), 253u);
    EXPECT_EQ(candidates.front(), "10.200.0.1");
    EXPECT_EQ(candidates[1], "10.200.0.3");
    EXPECT_EQ(candidates.back(), "10.200.0.254");
    EXPECT_EQ(sweep_candidates("192.168.7.0").size(), 254u);
    EXPECT_EQ(sweep_candidates("192.168.7.255").size(), 254u);
    EXPECT_TRUE(sweep_candidates("fd00::1").empty());
}

TEST(Sweep, ReverseNamesAndTheNamesTheyGive) {
    EXPECT_EQ(reverse_name("10.200.0.9"), "9.0.200.10.in-addr.arpa");
    EXPECT_EQ(reverse_name("nope"), std::nullopt);
    EXPECT_EQ(clean_host_name("  build-box.lan.\n"), "build-box.lan");
    EXPECT_EQ(clean_host_name("first.example.\nsecond.example."), "first.example");
    EXPECT_EQ(clean_host_name(" . "), std::nullopt);
    EXPECT_EQ(clean_host_name(""), std::nullopt);
}

TEST(Browse, TheBrowserIsReadUntilItEndsAndAMissingOneFails) {
    test::TempHome home;
    const auto bin = home.path() / "bin";
    home.set("PATH", bin.string());  // the stand-in alone: its script needs nothing else
    EXPECT_FALSE(browse_ssh_mdns());
    test::write_stand_in(bin, "avahi-browse",
                         "[ \"$*\" = '-p -r -k _ssh._tcp' ] || exit 2\n"
                         "echo '=;eth0;IPv4;pi;_ssh._tcp;local;pi.local;10.0.0.5;22;'\n");
    auto found = browse_ssh_mdns();
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (Services{{"pi", "pi.local", "10.0.0.5", 22}}));
}

}  // namespace
}  // namespace zeph::discovery
