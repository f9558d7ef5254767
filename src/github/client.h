// One request to GitHub with a client of its own, made for the call and dropped after it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "http/request.h"
#include "support/expected.h"

namespace zeph::github {

// The answer whatever its status; "Request failed: <error>" when none came.
Expected<http::Response> send(const http::Request& request);

// "a=b&c=d", each part form-encoded.
std::string form_body(const std::vector<std::pair<std::string, std::string>>& pairs);

// Requests to the API host carry this.
inline constexpr const char* kUserAgent = "ZephForge-Desktop";

}  // namespace zeph::github
