#include "github/config.h"

#include "platform/platform.h"
#include "settings/settings.h"

namespace zeph::github {

GitHubConfig GitHubConfig::current() {
    const auto& table = settings::current();
    return {
        .web = table.get("github_web"),
        .api = table.get("github_api"),
        .client_id = table.get("github_client_id"),
        .noreply_domain = table.get("github_noreply_domain"),
        .home = platform::home_dir(),
    };
}

}  // namespace zeph::github
