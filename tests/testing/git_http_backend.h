// git's smart HTTP for a test's own server: one request handed to `git http-backend` as CGI,
// serving the bare repositories under `root` (<owner>/<name>.git), pushes included.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <httplib.h>

#include "platform/platform.h"

namespace zeph::test {

// The Authorization value a client sends for the push's sign-in.
inline std::string basic_credentials(const std::string& password) {
    return httplib::make_basic_authentication_header("x-access-token", password).second;
}

inline void serve_git_http_backend(const std::filesystem::path& root, const httplib::Request& request,
                                   httplib::Response& response) {
    auto query = request.target.find('?');
    std::vector<std::string> env = {
        "GIT_PROJECT_ROOT=" + root.string(),
        "GIT_HTTP_EXPORT_ALL=1",
        "PATH_INFO=" + request.path,
        "REQUEST_METHOD=" + request.method,
        "QUERY_STRING=" + (query == std::string::npos ? std::string() : request.target.substr(query + 1)),
        "CONTENT_TYPE=" + request.get_header_value("Content-Type"),
        "CONTENT_LENGTH=" + std::to_string(request.body.size()),
        "HTTP_CONTENT_ENCODING=" + request.get_header_value("Content-Encoding"),
        "GIT_PROTOCOL=" + request.get_header_value("Git-Protocol"),
        // Pushes are served to an authenticated user only.
        "REMOTE_USER=x-access-token",
        "REMOTE_ADDR=127.0.0.1",
        "PATH=/usr/bin:/bin",
        "HOME=" + root.string(),
    };
    auto cgi = platform::run_capture({.program = "/usr/bin/git", .args = {"http-backend"}, .env = env}, request.body);
    if (!cgi) {
        response.status = 500;
        return;
    }
    const std::string& out = cgi->out;
    std::size_t split = out.find("\r\n\r\n"), skip = 4;
    if (split == std::string::npos) split = out.find("\n\n"), skip = 2;
    std::istringstream head(out.substr(0, split));
    response.status = 200;
    std::string type = "text/plain";
    for (std::string line; std::getline(head, line);) {
        if (line.ends_with('\r')) line.pop_back();
        auto colon = line.find(": ");
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon), value = line.substr(colon + 2);
        if (name == "Status") response.status = std::stoi(value);
        else if (name == "Content-Type")
            type = value;
        else
            response.set_header(name, value);
    }
    response.set_content(split == std::string::npos ? std::string() : out.substr(split + skip), type);
}

}  // namespace zeph::test
