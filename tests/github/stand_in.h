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
#include "testing/loopback_server.h"

namespace zeph::github::test {

struct Recorded {
    std::string method;
    std::string target;                               // path and query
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

class StandIn {
public:
    using Handler = std::function<Answer(const Recorded&)>;

    StandIn() {
        auto serve = [this](const httplib::Request& request, httplib::Response& response) { this->serve(request, response); };
        server_.server.Get(".*", serve);
        server_.server.Post(".*", serve);
        server_.start();
    }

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
        return {.web = base(),
                .api = base(),
                .client_id = "Iv1a2b3c4d5e6f7g8h9i",
                .noreply_domain = "users.noreply.example",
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
    zeph::test::LoopbackServer server_;  // last: stopped before the rest goes
};

}  // namespace zeph::github::test
