// api_proxy: the page's requests to the hosted back end, relayed through the shared HTTP client.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/commands.h"
#include "http/http_client.h"

namespace zeph::commands {

// POST of `body` to `base` + `path` (`path` must begin with "/"); the response body as text,
// or the error the page shows. X-App-Token goes only with a non-empty `token`, and only to
// the base's own origin. Blocks: run it off the runtime's workers.
Expected<std::string> api_proxy(const http::HttpClient& client, std::string_view base, const std::string& path,
                                const nlohmann::json& body, const std::string& token);

// api_proxy {path, body, token}, to the hosted back end of the settings table.
void register_api_proxy_command(framework::CommandRegistry& commands);

}  // namespace zeph::commands
