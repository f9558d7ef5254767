// One request through perform, against real servers on loopback.
#include "http/request.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/loopback_server.h"

namespace zeph::http {
namespace {

TEST(Request, RedirectsOnlyToTheWebAndTheStatusAsIs) {
    zeph::test::LoopbackServer stand_in;
    stand_in.server.Get("/missing", [](const httplib::Request&, httplib::Response& r) {
        r.status = 404;
        r.set_content("none here", "text/plain");
    });
    stand_in.server.Get("/moved", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/missing"); });
    stand_in.server.Get("/to-file", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("file:///etc/passwd"); });
    stand_in.start();
    auto client = HttpClient::create();
    ASSERT_TRUE(client);

    auto missing = perform(*client, {.url = stand_in.base() + "/moved"});
    ASSERT_TRUE(missing) << missing.error().message;
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(reason_phrase(missing->status), "Not Found");
    EXPECT_EQ(missing->body, "none here");
    EXPECT_FALSE(perform(*client, {.url = stand_in.base() + "/to-file"}));
    EXPECT_FALSE(perform(*client, {.url = "file:///etc/passwd"}));
}

TEST(Request, ASilentServerIsGivenUp) {
    // Listens (the connection completes in the backlog) and never answers.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    auto client = HttpClient::create();
    ASSERT_TRUE(client);
    auto silent = perform(*client, {.url = fmt::format("http://127.0.0.1:{}/", ntohs(address.sin_port)), .low_speed_seconds = 1});
    ASSERT_FALSE(silent);
    EXPECT_FALSE(silent.error().message.empty());
    ::close(fd);
}

}  // namespace
}  // namespace zeph::http
