#include "github/repos.h"

#include "github/client.h"
#include "github/sign_in.h"
#include "github/token_store.h"

namespace zeph::github {
namespace {

// One API request with the sign-in; the body of a 2xx answer as JSON, else `refused` + the body.
Expected<Json> api_request(const GitHubConfig& config, http::Request request, const std::string& refused) {
    auto token = load_stored_token(config);
    if (!token) return fail(ErrorKind::PermissionDenied, "Not authenticated with GitHub");
    request.url = config.api + request.url;
    // The token stays with the API host, also when a redirect leads elsewhere.
    request.origin_headers = {"Authorization: Bearer " + token->access_token};
    request.headers.insert(request.headers.begin(),
                           {"User-Agent: " + std::string(kUserAgent), "Accept: application/vnd.github+json"});
    auto response = send(request);
    if (!response) return fail(std::move(response).error());
    if (response->status < 200 || response->status > 299) return fail(ErrorKind::Other, refused + response->body);
    try {
        return Json::parse(response->body);
    } catch (const Json::exception& e) {
        return fail(ErrorKind::InvalidData, std::string("Parse error: ") + e.what());
    }
}

}  // namespace

Expected<Json> list_repos(const GitHubConfig& config, std::uint32_t page) {
    return api_request(config, {.url = "/user/repos?sort=updated&per_page=30&page=" + std::to_string(page)},
                       "Failed to list repos: ");
}

Expected<Json> create_repo(const GitHubConfig& config, const std::string& name, const std::optional<std::string>& description,
                           bool is_private) {
    nlohmann::ordered_json body;
    body["name"] = name;
    if (description) body["description"] = *description;
    body["private"] = is_private;
    body["auto_init"] = false;
    auto reply = api_request(config,
                             {.method = "POST",
                              .url = "/user/repos",
                              .headers = {"Content-Type: application/json"},
                              .body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)},
                             "Failed to create repo: ");
    if (!reply) return reply;
    Json out = Json::object();
    for (const char* key : {"clone_url", "full_name", "html_url", "ssh_url"}) {
        out[key] = reply->is_object() && reply->contains(key) ? (*reply)[key] : Json(nullptr);
    }
    return out;
}

}  // namespace zeph::github
