#include "webcam/network/probes.h"

#include <thread>

#include <httplib.h>
#include <gtest/gtest.h>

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
    httplib::Server pages;
    pages.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><TITLE> Demo </TITLE></html>", "text/html");
    });
    httplib::Server missing;
    missing.Get("/other", [](const httplib::Request&, httplib::Response& res) { res.set_content("<title>x</title>", "text/html"); });
    missing.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        res.set_content("<title>Not Found</title>", "text/html");
    });
    const int page_port = pages.bind_to_any_port("127.0.0.1");
    const int missing_port = missing.bind_to_any_port("127.0.0.1");
    std::thread a([&] { pages.listen_after_bind(); });
    std::thread b([&] { missing.listen_after_bind(); });
    test::TcpListener raw;                           // accepts, never speaks HTTP
    test::TcpListener closed("127.0.0.1", 0, false);  // bound, not listening: refused
    ASSERT_TRUE(raw.ok() && closed.ok());

    const auto found = probe_local_ports({static_cast<std::uint16_t>(page_port), closed.port(), raw.port(),
                                          static_cast<std::uint16_t>(missing_port)});
    EXPECT_EQ(found, (std::vector<LocalService>{{static_cast<std::uint16_t>(page_port), "Demo"},
                                                {raw.port(), std::nullopt},
                                                {static_cast<std::uint16_t>(missing_port), std::nullopt}}));
    pages.stop();
    missing.stop();
    a.join();
    b.join();
}

}  // namespace
}  // namespace zeph::webcam
