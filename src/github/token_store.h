// The stored GitHub sign-in: ~/.pellu-github/token.json (folder 0700, file 0600), pretty JSON
// with the access token sealed for this user (platform::protect) as Base64.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "github/config.h"
#include "support/expected.h"

namespace zeph::github {

struct StoredToken {
    std::string access_token;
    std::string token_type;
    std::string scope;
    std::optional<std::string> username;
    std::optional<std::string> avatar_url;
};

// <home>/.pellu-github, or none without a profile folder.
std::optional<std::filesystem::path> github_token_dir(const GitHubConfig& config);

// The sign-in, or none when there is no readable, well-formed token.json. A stored token that
// does not unseal is taken as the token itself (a file written in clear still loads).
std::optional<StoredToken> load_stored_token(const GitHubConfig& config);

// Writes token.json whole; fails with "Failed to create token dir: …", "JSON error: …" or
// "Failed to write token: …".
Expected<void> save_stored_token(const GitHubConfig& config, const StoredToken& token);

// Deletes token.json (the folder stays); none there is fine. Fails with "Failed to remove token: …".
Expected<void> remove_stored_token(const GitHubConfig& config);

}  // namespace zeph::github
