// What the GitHub commands read of the program's settings and of the system, in one record, so
// that tests can point every request at a stand-in server and the sign-in at a private folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zeph::github {

struct GitHubConfig {
    std::string web;             // device flow, web pages and git over HTTP(S): "https://github.com"
    std::string api;             // REST API: "https://api.github.com"
    std::string client_id;       // the OAuth application's client identifier
    std::string noreply_domain;  // commit author addresses: "<user>@<domain>"
    // A push that moves less than 1 KiB/s for this long ends with git's error.
    int push_stall_seconds = 30;
    // The user's profile folder; none when the system cannot name one (then no sign-in is kept).
    std::optional<std::filesystem::path> home;

    // From the settings table and the system.
    static GitHubConfig current();
};

}  // namespace zeph::github
