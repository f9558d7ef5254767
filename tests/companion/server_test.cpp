// The companion server for real: started in a temporary home with a recording app, reached
// over loopback at the port runtime.json names. The test runs in a network namespace of its own
// (see CMakeLists.txt), so ports 3002-3011 are its own and 10.9.8.7 is a second local address.
#include "companion/server.h"

#include <sys/stat.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <regex>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "companion/http/router.h"
#include "companion/recording_app.h"
#include "companion/routes/files/files.h"
#include "companion/routes/sessions/sessions.h"
#include "companion/running_companion.h"
#include "framework/runtime.h"
#include "platform/platform.h"
#include "support/strings.h"
#include "testing/captured_output.h"
#include "testing/fake_daemon.h"
#include "testing/fifo.h"
#include "testing/mux_daemon.h"
#include "testing/temp_home.h"
#include "testing/wait.h"

namespace zeph::webcam {
namespace {

namespace fs = std::filesystem;
using test::RecordingApp;

constexpr const char* kOtherAddress = "10.9.8.7";

struct Reply {
    int status = 0;
    std::string head;  // status line and headers
    std::string body;
    std::optional<std::string> header(std::string_view name) const {
        const std::string lowered = ascii_lower(head);
        const std::string key = ascii_lower("\r\n" + std::string(name) + ":");
        auto at = lowered.find(key);
        if (at == std::string::npos) return std::nullopt;
        auto start = at + key.size();
        auto end = head.find("\r\n", start);
        std::string value = head.substr(start, end - start);
        return value.substr(value.find_first_not_of(' '));
    }
    Json json() const { return Json::parse(body, nullptr, false); }
};

bool private_network() { return std::getenv("ZEPH_PRIVATE_NET") != nullptr; }

// One request on a fresh connection ("Connection: close" is added), from `from` when given.
Reply request(std::uint16_t port, const std::string& text, const char* from = nullptr, const char* to = "127.0.0.1") {
    Reply reply;
    const bool v6 = std::string_view(to).find(':') != std::string_view::npos;
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return reply;
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (from) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) ADD_FAILURE() << "bind " << from;
    }
    int connected = -1;
    if (v6) {
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_port = htons(port);
        ::inet_pton(AF_INET6, to, &addr.sin6_addr);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } else {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        ::inet_pton(AF_INET, to, &addr.sin_addr);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    if (connected != 0) {
        ::close(fd);
        return reply;
    }
    std::string head_end = text.substr(0, text.find("\r\n\r\n"));
    std::string out = head_end + "\r\nConnection: close" + text.substr(head_end.size());
    for (std::size_t sent = 0; sent < out.size();) {
        auto n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string in;
    char buf[65536];
    for (;;) {
        auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    auto split = in.find("\r\n\r\n");
    reply.head = in.substr(0, split);
    if (split != std::string::npos) reply.body = in.substr(split + 4);
    if (reply.head.size() > 12) reply.status = std::atoi(reply.head.c_str() + 9);
    return reply;
}

std::string http(const std::string& method, const std::string& target, const std::vector<std::string>& headers = {},
                 const std::string& body = "", bool length = true) {
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& h : headers) text += h + "\r\n";
    if (length && (!body.empty() || method == "POST" || method == "PATCH" || method == "PUT"))
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

std::string multipart(const std::string& boundary, const std::vector<std::tuple<std::string, std::string, std::string>>& parts) {
    std::string body;
    for (const auto& [name, filename, content] : parts) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
        if (!filename.empty()) body += "; filename=\"" + filename + "\"";
        body += "\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
    }
    return body + "--" + boundary + "--\r\n";
}

const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg body";
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "png body";
const std::string kHeic = std::string("\0\0\0\x18", 4) + "ftypheic" + "heic body";

class Companion : public RunningCompanion {
protected:
    void SetUp() override { start_server(); }

    Reply send(const std::string& text, const char* from = nullptr) { return request(port, text, from); }
    std::string auth() const { return "Authorization: Bearer " + token; }
    std::vector<Json> entries(const std::string& event) {
        std::vector<Json> out;
        for (auto& e : app->events(event)) out.push_back(e.payload);
        return out;
    }
};

// Start-up

TEST(CompanionStartUp, TakenPortsAreSkippedAndThePrivateRuntimeFileSaysWhere) {
    if (!private_network()) GTEST_SKIP() << "needs the private network namespace of its CTest entry";
    test::TempHome home;
    std::vector<int> held;
    for (std::uint16_t p : {3002, 3003}) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(p);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(fd, 4), 0);
        held.push_back(fd);
    }
    auto app = std::make_shared<RecordingApp>();
    framework::Runtime runtime{2};
    auto state = create_webcam_state(app);
    ASSERT_TRUE(state);
    std::unique_ptr<WebcamServer> server;
    {
        test::CapturedOutput out(STDOUT_FILENO);
        server = WebcamServer::start(*state, runtime.executor());
        ASSERT_TRUE(server);
        const auto text = out.text();
        EXPECT_NE(text.find("[Webcam Server] Port 3002 in use, trying 3003...\n"
                            "[Webcam Server] Port 3003 in use, trying 3004...\n"
                            "[Webcam Server] Listening on [::]:3004 (IPv4+IPv6)\n"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find(*state->token), std::string::npos);  // the token is never printed
    }
    EXPECT_EQ(server->port(), 3004);
    EXPECT_EQ(state->inner->lock()->port, 3004);
    const fs::path dir = home.path() / "home/.pellu-webcam";
    auto runtime_file = platform::read_file(dir / "runtime.json");
    ASSERT_TRUE(runtime_file);
    EXPECT_EQ(*runtime_file, "{\n  \"port\": 3004,\n  \"token\": \"" + *state->token + "\"\n}");
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((dir / "runtime.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The snapshot tool goes out byte for byte as the bundler wrote it.
    auto deployed = platform::read_file(dir / "mcp-server.js");
    auto bundled = platform::read_file(ZEPH_SNAPSHOT_TOOL_JS);
    ASSERT_TRUE(deployed && bundled);
    EXPECT_GT(bundled->size(), 100000u);
    EXPECT_TRUE(*deployed == *bundled);
    // IPv4 and IPv6 clients both reach the one socket.
    EXPECT_EQ(request(3004, http("GET", "/webcam/status"), nullptr, "127.0.0.1").status, 200);
    EXPECT_EQ(request(3004, http("GET", "/webcam/status"), nullptr, "::1").status, 200);
    server->stop();
    for (int fd : held) ::close(fd);
}

TEST(CompanionStartUp, AllTenPortsTakenMeansNoServerAndNoRuntimeFile) {
    if (!private_network()) GTEST_SKIP() << "needs the private network namespace of its CTest entry";
    test::TempHome home;
    std::vector<int> held;
    for (std::uint16_t p = 3002; p <= 3011; ++p) {
        int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1;  // earlier tests' connections may linger in TIME_WAIT
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_port = htons(p);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(fd, 4), 0);
        held.push_back(fd);
    }
    framework::Runtime runtime{1};
    auto state = create_webcam_state(nullptr);
    ASSERT_TRUE(state);
    test::CapturedOutput out(STDOUT_FILENO);
    test::CapturedOutput err(STDERR_FILENO);
    EXPECT_FALSE(WebcamServer::start(*state, runtime.executor()));
    EXPECT_EQ(out.text().find("Port 3011 in use"), std::string::npos);
    EXPECT_NE(out.text().find("Port 3010 in use, trying 3011..."), std::string::npos);
    EXPECT_NE(err.text().find("[Webcam Server] Could not find an available port (3002-3011)"), std::string::npos);
    EXPECT_FALSE(fs::exists(home.path() / "home/.pellu-webcam/runtime.json"));
    EXPECT_EQ(state->inner->lock()->port, 3002);
    for (int fd : held) ::close(fd);
}

TEST(CompanionStartUp, TheAssistantsConfigGainsTheEntryOnlyWhenItCanAndMustChange) {
    test::TempHome home;
    const fs::path claude = home.path() / "home/.claude.json";
    const std::string script = (home.path() / "home/.pellu-webcam/mcp-server.js").string();
    const std::string entry = "\"screencapture\": {\n      \"args\": [\n        \"" + script +
                              "\"\n      ],\n      \"command\": \"node\",\n      \"type\": \"stdio\"\n    }";

    write_runtime_info(3002, "t");
    auto fresh = platform::read_file(claude);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(*fresh, "{\n  \"mcpServers\": {\n    " + entry + "\n  }\n}");

    // Other members keep their places; the old entry is replaced; the file's mode stays.
    ASSERT_TRUE(platform::write_file_atomic(
        claude, R"({"zeta": 1, "mcpServers": {"other": {"command": "x"}, "screencapture": {"command": "old"}}, "alpha": []})",
        {.mode = 0640}));
    write_runtime_info(3002, "t");
    auto merged = platform::read_file(claude);
    ASSERT_TRUE(merged);
    EXPECT_EQ(*merged, "{\n  \"zeta\": 1,\n  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"x\"\n    },\n    " +
                           entry + "\n  },\n  \"alpha\": []\n}");
    struct stat st {};
    ASSERT_EQ(::stat(claude.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Already registered: not written again.
    const auto inode = st.st_ino;
    write_runtime_info(3002, "t");
    ASSERT_EQ(::stat(claude.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, inode);

    for (std::string kept : {"[1]", "", "{not json", R"({"mcpServers": 5})"}) {
        ASSERT_TRUE(platform::write_file_atomic(claude, kept));
        write_runtime_info(3002, "t");
        EXPECT_EQ(platform::read_file(claude).value_or("?"), kept);
    }
}

TEST(CompanionStartUp, ALinkedAssistantsConfigStaysALinkAndAPipeInItsPlaceIsLeftAlone) {
    test::TempHome home;
    const fs::path claude = home.path() / "home/.claude.json";
    const fs::path target = home.path() / "dotfiles/claude.json";
    fs::create_directories(target.parent_path());
    ASSERT_TRUE(platform::write_file_atomic(target, R"({"theme": "dark"})", {.mode = 0640}));
    fs::create_symlink("../dotfiles/claude.json", claude);
    write_runtime_info(3002, "t");
    EXPECT_TRUE(fs::is_symlink(claude));
    auto updated = Json::parse(platform::read_file(target).value_or(""), nullptr, false);
    EXPECT_EQ(updated.value("theme", ""), "dark");
    EXPECT_EQ(updated["mcpServers"]["screencapture"]["command"], "node");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), {}), 1);  // no temporary file left

    fs::remove(claude);
    test::Fifo fifo(claude);
    ASSERT_TRUE(fifo.ok());
    test::CapturedOutput err(STDERR_FILENO);
    auto writing = std::async(std::launch::async, [] { write_runtime_info(3002, "t"); });
    const bool at_once = writing.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    while (writing.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) fifo.release();
    EXPECT_TRUE(at_once) << "start-up waited on the pipe";
    EXPECT_EQ(fs::symlink_status(claude).type(), fs::file_type::fifo);
    EXPECT_NE(err.text().find("[Webcam Server] Ignoring " + claude.string() + ": not a regular file"), std::string::npos)
        << err.text();
}

TEST_F(Companion, TheStartUpLineReachesTheDebugLogAboutTwoSecondsLater) {
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::wait_until([&] { return !app->events("debug-log").empty(); }, std::chrono::seconds(10)));
    auto first = app->events("debug-log").front();
    EXPECT_EQ(first.payload["type"], "system");
    EXPECT_EQ(first.payload["message"], "Server started on 0.0.0.0:" + std::to_string(port));
    EXPECT_GE(first.at - started, std::chrono::milliseconds(1500));
}

// Router

TEST_F(Companion, PublicProtectedUnknownAndWrongMethodPaths) {
    struct Case {
        std::string method, target;
        bool with_token;
        int status;
        std::string allow;
    };
    const Case cases[] = {
        {"GET", "/webcam/status", false, 200, ""},
        {"GET", "/webcam/status/full", false, 401, ""},
        {"GET", "/webcam/status/full", true, 200, ""},
        {"GET", "/nowhere", false, 404, ""},
        {"GET", "/files/", true, 404, ""},
        {"POST", "/webcam/status", false, 405, "GET,HEAD"},
        {"PUT", "/folders", false, 401, ""},  // the token check comes first
        {"PUT", "/folders", true, 405, "GET,HEAD,POST"},
        {"DELETE", "/sessions", true, 405, "GET,HEAD,POST"},
    };
    for (const auto& c : cases) {
        auto reply = send(http(c.method, c.target, c.with_token ? std::vector<std::string>{auth()} : std::vector<std::string>{}));
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
        if (!c.allow.empty()) {
            EXPECT_EQ(reply.header("allow").value_or(""), c.allow) << c.target;
        }
        if (c.status == 401) {
            EXPECT_EQ(reply.body, R"({"error":"Unauthorized"})");
        }
    }
    auto status = send(http("GET", "/webcam/status"));
    EXPECT_EQ(
        status.body,
        R"({"running":false,"settings":{"audio_device":"0","framerate":30,"resolution":"1280x720","source_type":"camera","video_device":"0","video_device_name":""}})");
    auto head = send(http("HEAD", "/webcam/status"));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    auto full = send(http("GET", "/webcam/status/full?token=" + token)).json();
    EXPECT_EQ(full["mjpegURL"], full["streamURL"]);
    // No default route in the test's network: the local address is the loopback's.
    if (private_network()) {
        EXPECT_EQ(full["streamURL"], "http://127.0.0.1:" + std::to_string(port) + "/stream?token=" + token);
    }
    EXPECT_EQ(full["token"], token);
    std::vector<std::string> keys;
    for (auto& [key, value] : full.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"mjpegURL", "running", "settings", "streamURL", "token"}));
}

TEST_F(Companion, PreflightsAnswerAloneAndOnlyAdmittedOriginsAreNamed) {
    const std::pair<const char*, bool> origins[] = {
        {"http://localhost:5173", true}, {"zeph://localhost", true},   {"http://172.16.4.2:8081", true},
        {"http://172.15.4.2", false},    {"http://172.32.0.1", false}, {"https://localhost:5173", false},
    };
    for (auto [origin, admitted] : origins) {
        auto reply = send(http("OPTIONS", "/sessions", {std::string("Origin: ") + origin, "Access-Control-Request-Method: GET"}));
        EXPECT_EQ(reply.status, 200) << origin;
        EXPECT_EQ(reply.header("access-control-allow-origin"), admitted ? std::optional<std::string>(origin) : std::nullopt);
        EXPECT_EQ(reply.header("access-control-allow-methods").value_or(""), "*");
        EXPECT_EQ(reply.header("access-control-allow-headers").value_or(""), "*");
        EXPECT_FALSE(reply.header("access-control-allow-credentials"));
        auto served = send(http("GET", "/webcam/status", {std::string("Origin: ") + origin}));
        EXPECT_EQ(served.status, 200);  // a refused origin is still served
        EXPECT_EQ(served.header("access-control-allow-origin").has_value(), admitted) << origin;
        EXPECT_NE(served.header("vary").value_or("").find("origin, access-control-request-method"), std::string::npos);
    }
    // The preflights never reached the log.
    for (auto& entry : entries("debug-log"))
        if (entry["type"] == "request") {
            EXPECT_NE(entry["method"], "OPTIONS");
        }
}

TEST_F(Companion, AHostThatIsNoAddressOrNameOfThisMachineIsRefused) {
    auto with_host = [&](const std::string& host) {
        return send("GET /webcam/status HTTP/1.1\r\nHost: " + host + "\r\n\r\n").status;
    };
    EXPECT_EQ(with_host("rebound.example.com:" + std::to_string(port)), 403);
    EXPECT_EQ(with_host("localhost:" + std::to_string(port)), 200);
    EXPECT_EQ(with_host("[::1]:" + std::to_string(port)), 200);
    EXPECT_EQ(with_host(machine_name() + ".local"), 200);
    EXPECT_EQ(with_host("10.9.8.7"), 200);
}

TEST_F(Companion, TheTokenGoesOnlyToThisMachineWithoutAForeignOrigin) {
    auto own = send(http("GET", "/auth/token"));
    EXPECT_EQ(own.status, 200);
    EXPECT_EQ(own.body, R"({"token":")" + token + R"("})");
    EXPECT_EQ(send(http("GET", "/auth/token", {"Origin: zeph://localhost"})).status, 200);
    auto foreign = send(http("GET", "/auth/token", {"Origin: http://localhost:5173"}));
    EXPECT_EQ(foreign.status, 401);
    EXPECT_FALSE(foreign.header("access-control-allow-origin"));
    if (private_network()) {
        auto remote = send(http("GET", "/auth/token"), kOtherAddress);
        EXPECT_EQ(remote.status, 401);
        EXPECT_EQ(remote.body, R"({"error":"Unauthorized"})");
    }
}

// Pairing hands out the token only to the desktop's own user. A client of another user needs
// real root (setpriv); the CTest entry "webcam.pairing" gives root a network namespace of its
// own without a user namespace, in which only root would be mapped.
class CompanionPairing : public Companion {};

TEST_F(CompanionPairing, AnotherLocalAccountGetsNoTokenTheDesktopsOwnUserDoes) {
    if (::geteuid() != 0) GTEST_SKIP() << "a client of another user (setpriv --reuid 65534) needs root";
    std::ifstream map("/proc/self/uid_map");
    std::string inside, outside, count;
    map >> inside >> outside >> count;
    if (count == "1") GTEST_SKIP() << "uid 65534 is not mapped in this user namespace: run as root outside one";
    struct Case {
        bool other_user;
        std::string address;
        int status;
    };
    const Case cases[] = {{false, "127.0.0.1", 200}, {false, "[::1]", 200}, {true, "127.0.0.1", 401}, {true, "[::1]", 401}};
    for (const auto& c : cases) {
        std::vector<std::string> args;
        if (c.other_user) args = {"--reuid", "65534", "--regid", "65534", "--clear-groups", "curl"};
        for (std::string arg : {"-q", "-s", "-g", "-w", "\n%{http_code}"}) args.push_back(arg);
        args.push_back(fmt::format("http://{}:{}/auth/token", c.address, port));
        auto run = platform::run_capture({c.other_user ? "setpriv" : "curl", args, std::nullopt, std::nullopt}, {},
                                         std::chrono::seconds(30));
        ASSERT_TRUE(run) << run.error().message;
        const auto split = run->out.rfind('\n');
        ASSERT_NE(split, std::string::npos) << run->out << run->err;
        EXPECT_EQ(run->out.substr(split + 1), std::to_string(c.status)) << c.address << (c.other_user ? " as 65534" : "");
        EXPECT_EQ(run->out.substr(0, split), c.status == 200 ? R"({"token":")" + token + R"("})" : R"({"error":"Unauthorized"})");
    }
}

// Request log

TEST_F(Companion, EveryRequestIsLoggedAndAuthorisedOnesOutsideTheQuietPathsAreActivity) {
    struct Case {
        std::string target;
        bool with_token;
        int status;
        bool activity;
        bool auth_ok;
    };
    const Case cases[] = {
        {"/webcam/status", true, 200, false, true},  // a quiet path
        {"/webcam/status/", true, 404, true, true},  // not a quiet path
        {"/sessions", false, 401, false, false},
        {"/nowhere?token=" + token, false, 404, true, true},
        {"/webcam/status/full?token=%61" + token.substr(1), false, 401, false, false},
    };
    for (const auto& c : cases) {
        app->clear();
        auto reply = send(http("GET", c.target,
                               c.with_token ? std::vector<std::string>{auth(), "User-Agent: phone/1.0"}
                                            : std::vector<std::string>{"User-Agent: phone/1.0"}));
        EXPECT_EQ(reply.status, c.status) << c.target;
        auto requests = entries("debug-log");
        ASSERT_EQ(requests.size(), 1u) << c.target;
        const auto& r = requests[0];
        std::vector<std::string> keys;
        for (auto& [key, value] : r.items()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"auth_ok", "method", "path", "source_ip", "status", "timestamp", "type",
                                                  "user_agent"}));
        EXPECT_EQ(r["type"], "request");
        EXPECT_EQ(r["path"], c.target.substr(0, c.target.find('?')));
        EXPECT_EQ(r["status"], c.status);
        EXPECT_EQ(r["auth_ok"], c.auth_ok) << c.target;
        EXPECT_EQ(r["source_ip"], "::ffff:127.0.0.1");
        EXPECT_EQ(r["user_agent"], "phone/1.0");
        auto activity = entries("mobile-activity");
        ASSERT_EQ(activity.size(), c.activity ? 1u : 0u) << c.target;
        if (c.activity) {
            EXPECT_EQ(activity[0].dump(), Json({{"detail", nullptr},
                                                {"method", "GET"},
                                                {"path", r["path"]},
                                                {"status", c.status},
                                                {"timestamp", r["timestamp"]}})
                                              .dump());
        }
    }
    app->clear();
    send(http("GET", "/webcam/status", {"User-Agent: caf\xC3\xA9"}));
    EXPECT_EQ(entries("debug-log").at(0)["user_agent"], "");
}

// Sessions

class CompanionSessions : public Companion {
protected:
    Reply post_session(const std::string& body) {
        return send(http("POST", "/sessions", {auth(), "Content-Type: application/json"}, body));
    }
};

TEST_F(CompanionSessions, ListCreateRenameAndEndOnTheRealDaemon) {
    test::DaemonReaper reaper;
    platform::ProcessSpec daemon{ZEPH_MUX_PROGRAM, {"daemon"}, std::nullopt, std::nullopt};
    ASSERT_TRUE(platform::spawn_detached(daemon));
    ASSERT_TRUE(reaper.daemon_pid());

    auto drawn = post_session(R"({"title": "  Build \u2003"})");
    ASSERT_EQ(drawn.status, 200) << drawn.body;
    auto made = drawn.json();
    EXPECT_EQ(made["title"], "Build");
    EXPECT_EQ(made["id"], made["name"]);
    EXPECT_TRUE(std::regex_match(made["id"].get<std::string>(), std::regex("sess_[0-9a-f]{12}")));

    ASSERT_EQ(post_session(R"({"title": "   ", "name": "alpha", "toolId": "claude"})").body,
              R"({"id":"alpha","name":"alpha","title":"Terminal"})");
    // A second create of that name counts as made, with the title asked for.
    EXPECT_EQ(post_session(R"(["Again", null, "alpha", null])").body, R"({"id":"alpha","name":"alpha","title":"Again"})");

    auto listed = send(http("GET", "/sessions", {auth()})).json();
    ASSERT_TRUE(listed.is_array());
    Json alpha;
    for (auto& s : listed)
        if (s["id"] == "alpha") alpha = s;
    ASSERT_FALSE(alpha.is_null()) << listed.dump();
    std::vector<std::string> keys;
    for (auto& [key, value] : alpha.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"attached", "createdAt", "cwd", "id", "lastActiveAt", "live", "name", "origin",
                                              "platform", "title", "toolId"}));
    EXPECT_EQ(alpha["title"], "Terminal");
    EXPECT_EQ(alpha["toolId"], "claude");
    EXPECT_EQ(alpha["origin"], "mobile");
    EXPECT_EQ(alpha["platform"], "linux");
    EXPECT_EQ(alpha["live"], true);
    EXPECT_LT(alpha["createdAt"].get<std::int64_t>(), 100'000'000'000);  // seconds, not milliseconds

    auto patch = [&](const std::string& name, const std::string& body) {
        return send(http("PATCH", "/sessions/" + name, {auth(), "Content-Type: application/json"}, body)).status;
    };
    EXPECT_EQ(patch("alpha", R"({"title": "Renamed"})"), 200);
    EXPECT_EQ(patch("alpha", "{}"), 200);
    EXPECT_EQ(patch("ghost", R"({"title": "x"})"), 404);
    bool renamed = false;
    for (auto& s : send(http("GET", "/sessions", {auth()})).json())
        if (s["id"] == "alpha") renamed = s["title"] == "Renamed";
    EXPECT_TRUE(renamed);

    EXPECT_EQ(send(http("DELETE", "/sessions/alpha", {auth()})).status, 204);
    EXPECT_EQ(send(http("DELETE", "/sessions/never-was", {auth()})).status, 204);
    EXPECT_EQ(patch("alpha", R"({"title": "gone"})"), 404);
}

TEST_F(CompanionSessions, BadNamesAndBodiesNeverReachTheDaemon) {
    // No daemon runs and none can start (no zeph-mux beside this test): each answer below comes
    // before any attempt to reach one.
    for (std::string name : {std::string("a%20b"), std::string("..%2Fx"), std::string("%C3%A9t%C3%A9"), std::string(121, 'n')}) {
        auto del = send(http("DELETE", "/sessions/" + name, {auth()}));
        EXPECT_EQ(del.status, 400) << name;
        EXPECT_EQ(del.body, R"({"error":"Invalid session name"})");
        EXPECT_EQ(send(http("PATCH", "/sessions/" + name, {auth(), "Content-Type: application/json"}, "{}")).status, 400);
    }
    EXPECT_EQ(post_session(R"({"title": "x", "name": "two words"})").body, R"({"error":"Invalid session name"})");
    EXPECT_EQ(post_session(R"({"title": "x", "name": ""})").status, 400);

    struct Case {
        std::vector<std::string> headers;
        std::string body;
        int status;
    };
    const Case cases[] = {
        {{}, R"({"title": "x"})", 415},
        {{"Content-Type: text/plain"}, R"({"title": "x"})", 415},
        {{"Content-Type: application/json"}, "not json", 400},
        {{"Content-Type: application/json"}, "{}", 422},
        {{"Content-Type: application/json"}, R"({"title": null})", 422},
        {{"Content-Type: application/json"}, R"({"title": 5})", 422},
        {{"Content-Type: application/json"}, R"(["only one"])", 422},
        {{"Content-Type: application/json"}, std::string(2 * 1024 * 1024 + 1, ' '), 413},
    };
    for (const auto& c : cases) {
        auto headers = c.headers;
        headers.push_back(auth());
        auto reply = send(http("POST", "/sessions", headers, c.body));
        EXPECT_EQ(reply.status, c.status) << c.body.substr(0, 40);
        EXPECT_EQ(reply.header("content-type").value_or("").rfind("text/plain", 0), 0u);
    }
}

TEST_F(CompanionSessions, TheDaemonsRepliesAndItsSilence) {
    using test::FakeDaemon;
    auto answer = [](mux::FrameType type, std::string payload) -> FakeDaemon::Script {
        return [type, payload](FakeDaemon::Peer& peer) -> boost::asio::awaitable<void> {
            if (!co_await peer.hello()) co_return;
            co_await peer.read();
            co_await peer.send(type, payload);
        };
    };
    auto silent = [](FakeDaemon::Peer& peer) -> boost::asio::awaitable<void> {
        co_await peer.hello();
        co_await peer.read();
        co_await peer.read();  // nothing is sent: the client gives up and closes
    };
    FakeDaemon daemon({answer(mux::FrameType::Ok, ""), answer(mux::FrameType::Error, R"({"msg":"session 'x' already exists"})"),
                       answer(mux::FrameType::Error, R"({"msg":"failed to spawn shell"})"), silent, silent});
    {
        test::CapturedOutput err(STDERR_FILENO);
        auto list = send(http("GET", "/sessions", {auth()}));
        EXPECT_EQ(list.status, 200);
        EXPECT_EQ(list.body, "[]");
        EXPECT_NE(err.text().find("[sessions] list_sessions failed: unexpected list reply 0x20"), std::string::npos);
    }
    EXPECT_EQ(post_session(R"({"title": "t", "name": "x"})").status, 200);
    auto refused = post_session(R"({"title": "t", "name": "x"})");
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, R"({"error":"Failed to create PTY session: failed to spawn shell"})");
    auto sent = daemon.wait_for(mux::FrameType::Create);
    ASSERT_TRUE(sent);
    EXPECT_EQ(
        sent->payload,
        R"({"name":"x","cwd":null,"rows":24,"cols":80,"attach":false,"title":"t","origin":"mobile","platform":"linux","auto_approve":false})");
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(post_session(R"({"title": "t", "name": "y"})").status, 504);
    EXPECT_GE(std::chrono::steady_clock::now() - before, kDaemonReplyLimit - std::chrono::milliseconds(100));
    EXPECT_EQ(send(http("GET", "/sessions", {auth()})).body, "[]");
}

// Files and folders

class CompanionFiles : public Companion {
protected:
    Reply upload(const std::string& body, const std::string& type = "multipart/form-data; boundary=XyZ") {
        return send(http("POST", "/files/upload", {auth(), "Content-Type: " + type}, body));
    }
    fs::path shared() const { return home.path() / "home/ZephForge/.zephfiles"; }
};

TEST_F(CompanionFiles, APhotoIsStoredUnderItsBaseNameAndTheDesktopHearsOfIt) {
    EXPECT_EQ(send(http("GET", "/files", {auth()})).body, "[]");
    auto reply = upload(multipart("XyZ", {{"note", "", "skipped"}, {"file", "../../x/IMG_1.JPG", kJpeg}}));
    ASSERT_EQ(reply.status, 200) << reply.body;
    auto saved = reply.json();
    const std::string name = saved["filename"];
    EXPECT_TRUE(std::regex_match(name, std::regex("[0-9]{13}-IMG_1\\.JPG"))) << name;
    EXPECT_EQ(saved["path"], (shared() / name).string());
    EXPECT_EQ(platform::read_file(shared() / name).value_or(""), kJpeg);
    auto events = entries("file-received");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].dump(), Json({{"filename", "IMG_1.JPG"}, {"path", saved["path"]}}).dump());
    EXPECT_EQ(app->notes(), (std::vector<std::pair<std::string, std::string>>{{"Photo Received", "IMG_1.JPG from mobile"}}));

    auto heic = upload(multipart("XyZ", {{"file", "IMG_0042.HEIC", kHeic}}));
    ASSERT_EQ(heic.status, 200);
    EXPECT_TRUE(heic.json()["filename"].get<std::string>().ends_with("-IMG_0042.HEIC"));
    auto nameless = upload(multipart("XyZ", {{"file", "", kJpeg}}));
    EXPECT_TRUE(nameless.json()["filename"].get<std::string>().ends_with("-photo.jpg"));
    auto listed = send(http("GET", "/files", {auth()})).json();
    EXPECT_EQ(listed.size(), 3u);
}

TEST_F(CompanionFiles, EveryNameUpTo255BytesIsStoredAndABackslashSeparatesFolders) {
    const auto named = [](std::size_t length) { return std::string(length - 4, 'n') + ".jpg"; };
    struct Case {
        std::string filename;  // as sent, between quotes
        std::string base;      // the name the desktop hears of
    };
    const Case cases[] = {
        {named(243), named(243)},    {named(244), named(244)},          {named(250), named(250)},
        {named(255), named(255)},    {R"(..\..\evil.jpg)", "evil.jpg"}, {R"(C:\Users\me\Pictures\IMG_7.jpg)", "IMG_7.jpg"},
        {R"(a\"b.jpg)", "a\"b.jpg"},
    };
    for (const auto& c : cases) {
        auto reply = upload(multipart("XyZ", {{"file", c.filename, kJpeg}}));
        ASSERT_EQ(reply.status, 200) << c.filename.size() << ": " << reply.body;
        const std::string name = reply.json()["filename"];
        EXPECT_LE(name.size(), 255u);
        EXPECT_TRUE(name.ends_with(c.base.size() > 200 ? ".jpg" : "-" + c.base)) << name;
        EXPECT_EQ(platform::read_file(shared() / name).value_or(""), kJpeg) << name;
        EXPECT_EQ(entries("file-received").back()["filename"], c.base);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(shared()), {}), std::ssize(cases));  // no temporary file left
    EXPECT_FALSE(fs::exists(home.path() / "home/evil.jpg"));
}

TEST_F(CompanionFiles, WhatIsNoImageOrNoFormIsRefusedAndNothingIsStored) {
    struct Case {
        std::string body;
        std::string type;
        int status;
        std::string reply;
    };
    const std::string form = "multipart/form-data; boundary=XyZ";
    const Case cases[] = {
        {multipart("XyZ", {{"file", "photo.jpg", kPng}}), form, 400,
         R"({"error":"File content does not match declared image type"})"},
        {multipart("XyZ", {{"file", "notes.txt", "hello"}}), form, 400,
         R"({"error":"Only image files (JPEG, PNG, HEIC, WebP) are allowed"})"},
        {multipart("XyZ", {{"File", "a.jpg", kJpeg}}), form, 400, R"({"error":"No 'file' field in upload"})"},
        {multipart("XyZ", {{"file", "a.jpg", kJpeg}}), "multipart/form-data", 400,
         "Invalid `boundary` for `multipart/form-data` request"},
        {"--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.jpg\"\r\n\r\n" + kJpeg, form, 400,
         R"({"error":"Failed to read upload: the part's content has no closing boundary"})"},
    };
    for (const auto& c : cases) {
        app->clear();
        auto reply = upload(c.body, c.type);
        EXPECT_EQ(reply.status, c.status) << c.reply;
        EXPECT_EQ(reply.body, c.reply);
        // The desktop hears why: the reply's reason as the activity's detail.
        auto activity = entries("mobile-activity");
        ASSERT_EQ(activity.size(), 1u) << c.reply;
        Json reason = Json::parse(c.reply, nullptr, false);
        EXPECT_EQ(activity[0]["detail"], reason.is_object() ? reason["error"] : Json(c.reply));
        EXPECT_EQ(activity[0]["status"], c.status);
    }
    EXPECT_EQ(send(http("POST", "/files/upload", {"Content-Type: " + form}, cases[0].body)).status, 401);
    EXPECT_FALSE(fs::exists(shared()) && !fs::is_empty(shared()));
    EXPECT_TRUE(entries("file-received").empty());
    EXPECT_TRUE(app->notes().empty());
}

TEST_F(CompanionFiles, TenMebibytesAreTakenAndOneByteMoreIsTooLarge) {
    std::string content = kJpeg + std::string(kUploadLimit - kJpeg.size(), 'x');
    auto whole = upload(multipart("XyZ", {{"file", "big.jpg", content}}));
    EXPECT_EQ(whole.status, 200) << whole.body;
    content.push_back('x');
    auto over = upload(multipart("XyZ", {{"file", "big.jpg", content}}));
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.body, R"({"error":"File exceeds 10 MB limit"})");
    // Also when the limit is met while reading a body that announced no length.
    auto chunked = std::string("POST /files/upload HTTP/1.1\r\nHost: 127.0.0.1\r\n") + auth() +
                   "\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string body = multipart("XyZ", {{"file", "big.jpg", content + std::string(100 * 1024, 'x')}});
    for (std::size_t at = 0; at < body.size(); at += 1 << 20) {
        auto piece = body.substr(at, 1 << 20);
        chunked += fmt::format("{:x}\r\n", piece.size()) + piece + "\r\n";
    }
    chunked += "0\r\n\r\n";
    auto streamed = send(chunked);
    EXPECT_EQ(streamed.status, 413);
    EXPECT_EQ(std::distance(fs::directory_iterator(shared()), {}), 1);
}

TEST_F(CompanionFiles, TwoUploadsOfOneNameAtOnceKeepBothFiles) {
    const std::string a = kJpeg + "first", b = kJpeg + "second";
    for (int round = 0; round < 5; ++round) {
        auto first = std::async(std::launch::async, [&] { return upload(multipart("XyZ", {{"file", "same.jpg", a}})); });
        auto second = std::async(std::launch::async, [&] { return upload(multipart("XyZ", {{"file", "same.jpg", b}})); });
        auto one = first.get().json(), two = second.get().json();
        ASSERT_NE(one["filename"], two["filename"]);
        EXPECT_EQ(platform::read_file(one["path"].get<std::string>()).value_or(""), a);
        EXPECT_EQ(platform::read_file(two["path"].get<std::string>()).value_or(""), b);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(shared()), {}), 10);
}

TEST_F(CompanionFiles, ProjectFoldersAreListedAndCreatedByTheirTrimmedName) {
    auto create = [&](const std::string& body) {
        return send(http("POST", "/folders", {auth(), "Content-Type: application/json"}, body));
    };
    auto made = create(R"({"name": "  My App "})");
    EXPECT_EQ(made.status, 200);
    EXPECT_EQ(made.body, R"({"name":"My App"})");
    const fs::path folder = home.path() / "home/ZephForge/my-app";
    for (auto file : {".gitignore", "CLAUDE.md", "AGENTS.md"}) EXPECT_TRUE(fs::exists(folder / file)) << file;
    auto again = create(R"({"name": "my app"})");
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.body, R"({"error":"A project named 'my-app' already exists"})");
    for (std::string body : {"{}", R"({"name": 5})"}) EXPECT_EQ(create(body).body, R"({"error":"Invalid folder name"})");
    EXPECT_EQ(send(http("POST", "/folders", {auth()}, R"({"name": "x"})")).status, 415);
    auto listed = send(http("GET", "/folders", {auth()})).json();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].dump(), Json({{"name", "my-app"}, {"path", folder.string()}}).dump());
}

TEST_F(Companion, ABodilessPostIsAnsweredAtOnce) {
    const auto before = std::chrono::steady_clock::now();
    auto reply = send("POST /folders HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth() + "\r\nContent-Type: application/json\r\n\r\n");
    EXPECT_EQ(reply.status, 400);  // an empty body is no JSON
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
}

}  // namespace
}  // namespace zeph::webcam
