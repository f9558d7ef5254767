#include "companion/network/probes.h"

#include <gtest/gtest.h>

#include "testing/loopback_server.h"
#include "testing/tcp_listener.h"

namespace zeph::webcam {
namespace {

TEST(Probes, TitleIsFoundWithoutLetterCaseAndKeepsThePagesText) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"<html><head><title>Vite App</title></head>", "Vite App"},
        {"<TITLE> Demo </TITLE>", "Demo"},
        {"<Title lang=\"en\">\n  Mixed Case\t</tItLe>", "Mixed Case"},
        {"<title>   </title>", ""},
        {"<title>no end", std::nullopt},
        {"<title no close", std::nullopt},
        {"<p>no title</p>", std::nullopt},
        {"<title>first</title><title>second</title>", "first"},
        {"<title>Caf\xc3\xa9 \xe2\x80\x94 menu</title>", "Caf\xc3\xa9 \xe2\x80\x94 menu"},
    };
    for (const auto& [page, want] : cases) EXPECT_EQ(find_title(page), want) << page;
}

TEST(Probes, PageTextFollowsTheDeclaredCharacterSet) {
    EXPECT_EQ(page_text("Caf\xe9", "text/html; charset=ISO-8859-1"), "Caf\xc3\xa9");
    EXPECT_EQ(page_text("Caf\xc3\xa9", "text/html; charset=\"utf-8\""), "Caf\xc3\xa9");
    EXPECT_EQ(page_text("bad \xff", ""), "bad \xef\xbf\xbd");
    EXPECT_EQ(to_json(LocalService{5173, "Demo"}).dump(), R"({"port":5173,"title":"Demo"})");
    EXPECT_EQ(to_json(LocalService{8080, std::nullopt}).dump(), R"({"port":8080,"title":null})");
}

TEST(Probes, LoopbackPortsAreListedInOrderWithTheirTitles) {
    test::LoopbackServer pages, missing;
    pages.server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><TITLE> Demo </TITLE></html>", "text/html");
    });
    missing.server.set_error_handler(
        [](const httplib::Request&, httplib::Response& res) { res.set_content("<title>Not Found</title>", "text/html"); });
    pages.start();
    missing.start();
    const auto page_port = static_cast<std::uint16_t>(pages.port());
    const auto missing_port = static_cast<std::uint16_t>(missing.port());
    test::TcpListener raw;                            // accepts, never speaks HTTP
    test::TcpListener closed("127.0.0.1", 0, false);  // bound, not listening: refused
    ASSERT_TRUE(raw.ok() && closed.ok());

    const auto found = probe_local_ports({page_port, closed.port(), raw.port(), missing_port});
    EXPECT_EQ(found, (std::vector<LocalService>{{page_port, "Demo"}, {raw.port(), std::nullopt}, {missing_port, std::nullopt}}));
}

}  // namespace
}  // namespace zeph::webcam
