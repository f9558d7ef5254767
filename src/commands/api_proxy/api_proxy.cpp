#include "commands/api_proxy/api_proxy.h"

#include "framework/app.h"
#include "framework/command_table.h"
#include "http/request.h"
#include "settings/settings.h"
#include "support/blocking.h"
#include "support/utf8.h"

namespace zeph::commands {

Expected<std::string> api_proxy(const http::HttpClient& client, std::string_view base, const std::string& path,
                                const nlohmann::json& body, const std::string& token) {
    // Anything else could move the request, and the token, to another host.
    if (!path.starts_with('/')) return fail(ErrorKind::InvalidInput, "Invalid API path: it must begin with \"/\"");
    http::Request request;
    request.method = "POST";
    request.url = std::string(base) + path;
    request.headers.push_back("Content-Type: application/json");
    if (!token.empty()) request.origin_headers.push_back("X-App-Token: " + token);
    request.body = body.dump();
    auto response = ZEPH_TRY(http::perform(client, request));
    std::string text = utf8_lossy(response.body);
    if (response.status == 429) return fail(ErrorKind::Other, "Rate limit exceeded. Try again later.");
    if (response.status == 401) return fail(ErrorKind::PermissionDenied, "Unauthorized");
    if (response.status >= 400) return fail(ErrorKind::Other, std::move(text));
    return text;
}

void register_api_proxy_command(framework::CommandRegistry& commands) {
    using framework::App;
    using framework::Json;
    framework::async_command(
        commands, "api_proxy", {"path", "body", "token"},
        [](App& app, std::string path, Json body, std::string token) -> boost::asio::awaitable<Expected<std::string>> {
            if (!body.is_object())
                co_return fail(ErrorKind::InvalidInput, framework::invalid_args("api_proxy", "body", "expected a map"));
            auto& client = app.state<http::HttpClient>();
            auto work = [&client, path = std::move(path), body = std::move(body), token = std::move(token)] {
                return api_proxy(client, settings::current().get("hosted_api"), path, body, token);
            };
            co_return co_await run_blocking(std::move(work));
        });
}

}  // namespace zeph::commands
