// The device sign-in (a device code, then polls of the token endpoint until the user has
// approved it in the browser) and the stored sign-in's status. One request each, with a client
// of its own; nothing is kept between calls but token.json.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "github/config.h"
#include "support/expected.h"

namespace zeph::github {

using Json = nlohmann::json;

// {device_code, interval, user_code, verification_uri}.
Expected<Json> device_start(const GitHubConfig& config);

// {status: "pending"} (with `interval`, the pace to keep from now on, after a "slow_down":
// GitHub's new one, else `interval` + 5), or {avatar_url, status: "complete", username} once the
// sign-in is stored.
Expected<Json> device_poll(const GitHubConfig& config, const std::string& device_code, std::uint32_t interval);

// {authenticated: false}, or {authenticated: true, avatar_url, username}. No request.
Json auth_status(const GitHubConfig& config);

// The stored access token, or null.
Json stored_access_token(const GitHubConfig& config);

}  // namespace zeph::github
