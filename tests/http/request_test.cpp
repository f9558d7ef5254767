// One request on its own handle, against real servers on loopback.
#include "http/request.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "testing/wait.h"

namespace zeph::http {
namespace {

TEST(Request, StatusReasonBodyAndRedirectsOnlyToTheWeb) {
    httplib::Server server;
    server.Get("/missing", [](const httplib::Request&, httplib::Response& r) {
        r.status = 404;
        r.set_content("none here", "text/plain");
    });
    server.Get("/moved", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/missing"); });
    server.Get("/to-file", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("file:///etc/passwd"); });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    zeph::test::wait_until([&] { return server.is_running(); });
    const std::string base = fmt::format("http://127.0.0.1:{}", port);

    auto missing = send({.url = base + "/moved"});
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->reason, "Not Found");
    EXPECT_EQ(missing->body, "none here");

    auto file = send({.url = base + "/to-file"});
    EXPECT_FALSE(file);
    auto not_web = send({.url = "file:///etc/passwd"});
    EXPECT_FALSE(not_web);

    server.stop();
    serving.join();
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
    auto silent = send({.url = fmt::format("http://127.0.0.1:{}/", ntohs(address.sin_port)), .low_speed_time = std::chrono::seconds(1)});
    ASSERT_FALSE(silent);
    EXPECT_FALSE(silent.error().empty());
    ::close(fd);
}

TEST(Request, FormPairsAreEncoded) {
    EXPECT_EQ(form_encode({{"scope", "repo,read:user"}, {"a b", "c&d=e"}}), "scope=repo%2Cread%3Auser&a%20b=c%26d%3De");
    EXPECT_EQ(reason_phrase(422), "Unprocessable Entity");
    EXPECT_EQ(reason_phrase(299), "");
}

}  // namespace
}  // namespace zeph::http
