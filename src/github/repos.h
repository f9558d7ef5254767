// The signed-in user's repositories through the REST API: one page of them, or a new one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "github/config.h"
#include "support/expected.h"

namespace zeph::github {

// GitHub's page (30 a page, most recently updated first) as it answered it.
Expected<nlohmann::json> list_repos(const GitHubConfig& config, std::uint32_t page);

// {clone_url, full_name, html_url, ssh_url} of the new, empty repository (null where GitHub's
// reply lacks one). A taken name fails with GitHub's body, which says "already exists".
Expected<nlohmann::json> create_repo(const GitHubConfig& config, const std::string& name,
                                     const std::optional<std::string>& description, bool is_private);

}  // namespace zeph::github
