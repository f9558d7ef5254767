#include "github/sign_in.h"

#include <map>

#include "github/client.h"
#include "github/token_store.h"

namespace zeph::github {
namespace {

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// A form POST to the web host, as the device flow wants it: no User-Agent, no Authorization.
Expected<http::Response> post_form(const GitHubConfig& config, const std::string& path,
                                   const std::vector<std::pair<std::string, std::string>>& pairs) {
    return send({
        .method = "POST",
        .url = config.web + path,
        .headers = {"Accept: application/json", "Content-Type: application/x-www-form-urlencoded"},
        .body = form_body(pairs),
    });
}

Expected<Json> parse_object(const std::string& body) {
    try {
        Json json = Json::parse(body);
        if (!json.is_object()) return fail(ErrorKind::InvalidData, "Failed to parse response: expected a JSON object");
        return json;
    } catch (const Json::exception& e) {
        return fail(ErrorKind::InvalidData, std::string("Failed to parse response: ") + e.what());
    }
}

// The identity of a new token; both none when the lookup fails in any way.
std::pair<std::optional<std::string>, std::optional<std::string>> look_up_user(const GitHubConfig& config,
                                                                               const std::string& token) {
    // No Accept header at all ("Accept:" keeps the library from adding its own).
    auto response = send({.url = config.api + "/user",
                          .headers = {"User-Agent: " + std::string(kUserAgent), "Accept:"},
                          .origin_headers = {"Authorization: Bearer " + token}});
    if (!response) return {};
    Json json = Json::parse(response->body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return {};
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = json.find(key);
        if (it == json.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    return {text("login"), text("avatar_url")};
}

}  // namespace

Expected<Json> device_start(const GitHubConfig& config) {
    auto response = post_form(config, "/login/device/code", {{"client_id", config.client_id}, {"scope", "repo,read:user"}});
    if (!response) return fail(std::move(response).error());
    if (response->status < 200 || response->status > 299) {
        std::string status = std::to_string(response->status);
        if (auto reason = http::reason_phrase(response->status)) status += " " + std::string(*reason);
        return fail(ErrorKind::Other, "GitHub returned " + status + ": " + response->body);
    }
    auto json = parse_object(response->body);
    if (!json) return fail(std::move(json).error());
    for (const char* key : {"device_code", "user_code", "verification_uri"})
        if (!json->contains(key) || !(*json)[key].is_string())
            return fail(ErrorKind::InvalidData, std::string("Failed to parse response: missing or mistyped field ") + key);
    if (!json->contains("interval") || !(*json)["interval"].is_number_unsigned())
        return fail(ErrorKind::InvalidData, "Failed to parse response: missing or mistyped field interval");
    return Json{{"device_code", (*json)["device_code"]},
                {"interval", (*json)["interval"]},
                {"user_code", (*json)["user_code"]},
                {"verification_uri", (*json)["verification_uri"]}};
}

Expected<Json> device_poll(const GitHubConfig& config, const std::string& device_code, std::uint32_t interval) {
    auto response = post_form(config, "/login/oauth/access_token",
                              {{"client_id", config.client_id},
                               {"device_code", device_code},
                               {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}});
    if (!response) return fail(std::move(response).error());
    // The token endpoint answers its errors in the body, whatever the status.
    auto json = parse_object(response->body);
    if (!json) return fail(std::move(json).error());
    std::map<std::string, std::optional<std::string>> fields;
    for (const char* key : {"access_token", "token_type", "scope", "error"}) {
        auto it = json->find(key);
        if (it == json->end() || it->is_null()) {
            fields[key] = std::nullopt;
        } else if (it->is_string()) {
            fields[key] = it->get<std::string>();
        } else {
            return fail(ErrorKind::InvalidData, std::string("Failed to parse response: mistyped field ") + key);
        }
    }
    if (const auto& error = fields["error"]) {
        if (*error == "authorization_pending") return Json{{"status", "pending"}};
        if (*error == "slow_down") {
            // Polling on at the old pace would only ever get "slow_down" again.
            auto given = json->find("interval");
            Json next = given != json->end() && given->is_number_unsigned() ? *given : Json(std::uint64_t{interval} + 5);
            return Json{{"interval", next}, {"status", "pending"}};
        }
        if (*error == "expired_token") return fail(ErrorKind::TimedOut, "Device code expired. Please start again.");
        if (*error == "access_denied") return fail(ErrorKind::PermissionDenied, "Access denied by user.");
        return fail(ErrorKind::Other, "OAuth error: " + *error);
    }
    if (!fields["access_token"] || !fields["token_type"] || !fields["scope"])
        return fail(ErrorKind::InvalidData, "Unexpected response from GitHub");
    auto [username, avatar_url] = look_up_user(config, *fields["access_token"]);
    StoredToken token{.access_token = *fields["access_token"],
                      .token_type = *fields["token_type"],
                      .scope = *fields["scope"],
                      .username = username,
                      .avatar_url = avatar_url};
    ZEPH_TRY(save_stored_token(config, token));
    return Json{{"avatar_url", text_or_null(avatar_url)}, {"status", "complete"}, {"username", text_or_null(username)}};
}

Json auth_status(const GitHubConfig& config) {
    auto token = load_stored_token(config);
    if (!token) return Json{{"authenticated", false}};
    return Json{
        {"authenticated", true}, {"avatar_url", text_or_null(token->avatar_url)}, {"username", text_or_null(token->username)}};
}

Json stored_access_token(const GitHubConfig& config) {
    auto token = load_stored_token(config);
    return token ? Json(token->access_token) : Json(nullptr);
}

}  // namespace zeph::github
