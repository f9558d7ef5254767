#include "companion/http/access.h"

#include <gtest/gtest.h>

namespace zeph::webcam {
namespace {

const std::string kToken(64, 'a');

HttpRequest with(std::optional<std::string> authorization, std::optional<std::string> query) {
    HttpRequest r;
    r.method = "GET";
    r.path = "/webcam/status/full";
    r.query = std::move(query);
    if (authorization) r.headers.emplace_back("Authorization", *authorization);
    return r;
}

TEST(Access, TheHeaderWinsOverTheQueryAndOnlyExactTokensPass) {
    struct Case {
        std::optional<std::string> authorization;
        std::optional<std::string> query;
        bool ok;
    };
    const std::string wrong(64, 'b');
    const Case cases[] = {
        {"Bearer " + kToken, std::nullopt, true},
        {kToken, std::nullopt, true},                                // a bare token
        {"Bearer Bearer " + kToken, std::nullopt, true},             // the prefix twice
        {"bearer " + kToken, std::nullopt, false},                   // lower-case scheme word
        {"Bearer  " + kToken, std::nullopt, false},                  // two spaces
        {"Bearer " + wrong, "token=" + kToken, false},               // the header wins
        {"Bearer " + kToken + "\xC3\xA9", "token=" + kToken, true},  // a non-ASCII header is ignored
        {std::nullopt, "token=", false},
        {std::nullopt, "a=1&token=" + kToken + "&token=" + wrong, true},  // the first match
        {std::nullopt, "Token=" + kToken, false},
        {std::nullopt, "mytoken=" + kToken, false},
        {std::nullopt, "token=%61" + kToken.substr(1), false},  // escapes are not decoded here
        {std::nullopt, "token", false},
        {std::nullopt, std::nullopt, false},
        {std::nullopt, "token=" + kToken.substr(1), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(token_ok(with(c.authorization, c.query), kToken), c.ok)
            << c.authorization.value_or("-") << " / " << c.query.value_or("-");
}

TEST(Access, OriginsOfTheLoopbackThePrivateNetworksAndTheAppAreAdmitted) {
    const std::pair<const char*, bool> cases[] = {
        {"http://localhost:5173", true},
        {"http://127.0.0.1:3002", true},
        {"zeph://localhost", true},
        {"http://192.168.1.20:8081", true},
        {"http://10.0.0.1", true},
        {"http://172.16.0.1:80", true},
        {"http://172.31.255.255", true},
        {"http://172.15.0.1", false},  // outside 172.16.0.0/12
        {"http://172.32.0.1", false},
        {"http://173.16.0.1", false},
        {"http://localhost", false},
        {"https://localhost:5173", false},
        {"http://127.0.0.2:3002", false},
        {"http://192.168.evil.com", false},
        {"http://10.1.2", false},
        {"http://10.1.2.3.4", false},
        {"http://10.1.2.256", false},
        {"http://10.1.2.3:", false},
        {"", false},
        {"http://localhost:5173\x01", false},
    };
    for (auto [origin, admitted] : cases) EXPECT_EQ(is_allowed_origin(origin), admitted) << origin;
}

TEST(Access, OnlyAddressesAndThisMachinesNamesAreHosts) {
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1:3002", true}, {"192.168.1.5", true},  {"[::1]:3002", true},   {"localhost:3002", true},
        {"LOCALHOST", true},      {"studio:3002", true},  {"studio.local", true}, {"Studio.LOCAL:3002", true},
        {"evil.example", false},  {"studio.evil", false}, {"[not-v6]:1", false},  {":3002", false},
    };
    for (auto [host, ok] : cases) EXPECT_EQ(is_allowed_host(host, "studio"), ok) << host;
}

TEST(Access, LoopbackPeersInEveryForm) {
    for (auto ip : {"127.0.0.1", "127.8.9.10", "::1", "::ffff:127.0.0.1"}) EXPECT_TRUE(is_loopback_address(ip)) << ip;
    for (auto ip : {"10.9.8.7", "::ffff:10.9.8.7", "fe80::1", "", "localhost"}) EXPECT_FALSE(is_loopback_address(ip)) << ip;
}

}  // namespace
}  // namespace zeph::webcam
