// A loopback stand-in for GitHub's web and API hosts: every request is recorded, and a handler
// set by the test answers it.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <strings.h>

#include <fmt/format.h>
#include <httplib.h>

#include "github/config.h"
#include "testing/wait.h"

namespace zeph::github::test {

struct Recorded {
    std::string method;
    std::string target;  // path and query
    std::multimap<std::string, std::string> headers;  // httplib keeps names as sent
    std::string body;

    bool has_header(const std::string& name) const {
        for (const auto& [key, value] : headers)
            if (::strcasecmp(key.c_str(), name.c_str()) == 0) return true;
        return false;
    }
    std::string header(const std::string& name) const {
        for (const auto& [key, value] : headers)
            if (::strcasecmp(key.c_str(), name.c_str()) == 0) return value;
        return "";
    }
};

struct Answer {
    int status = 200;
    std::string body;
    std::string type = "application/json";
};

// One handler for every GET and POST, served on a loopback port until dropped.
class LoopbackServer {
public:
    using Serve = std::function<void(const httplib::Request&, httplib::Response&)>;
    explicit LoopbackServer(Serve serve) {
        server_.Get(".*", serve);
        server_.Post(".*", serve);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // A stop before the loop runs would be lost, and the join would wait for ever.
        zeph::test::wait_until([this] { return server_.is_running(); });
    }
    ~LoopbackServer() {
        server_.stop();
        thread_.join();
    }
    std::string base() const { return fmt::format("http://127.0.0.1:{}", port_); }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

class StandIn {
public:
    using Handler = std::function<Answer(const Recorded&)>;

    StandIn() = default;

    void answer(Handler handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    std::vector<Recorded> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::string base() const { return server_.base(); }

    // Both hosts on this stand-in, the sign-in under `home`.
    GitHubConfig config(std::filesystem::path home) const {
        return {.web = base(), .api = base(), .client_id = "Iv1a2b3c4d5e6f7g8h9i", .noreply_domain = "users.noreply.example",
                .home = std::move(home)};
    }

private:
    void serve(const httplib::Request& request, httplib::Response& response) {
        Recorded r{request.method, request.target, {}, request.body};
        for (const auto& [key, value] : request.headers)
            if (key != "REMOTE_ADDR" && key != "REMOTE_PORT" && key != "LOCAL_ADDR" && key != "LOCAL_PORT")
                r.headers.emplace(key, value);
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(r);
            handler = handler_;
        }
        Answer answer = handler ? handler(r) : Answer{404, "{}"};
        response.status = answer.status;
        response.set_content(answer.body, answer.type);
    }

    std::mutex mutex_;
    std::vector<Recorded> requests_;
    Handler handler_;
    LoopbackServer server_{[this](const httplib::Request& request, httplib::Response& response) { serve(request, response); }};
};

}  // namespace zeph::github::test
