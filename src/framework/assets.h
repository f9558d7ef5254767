// Serving the two local schemes: the embedded front end at the app origin, and files of the
// asset scope. Pure functions over the context; the webview binding only forwards requests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/context.h"
#include "support/expected.h"

namespace zeph::framework {

// The one origin of the app's pages. It keys the page's local storage and the companion
// server's origin rule, so it never changes.
inline constexpr std::string_view kAppScheme = "zeph";
inline constexpr std::string_view kAppOrigin = "zeph://localhost";
inline constexpr std::string_view kAssetScheme = "asset";

// "zeph://localhost/<url>" for a page path of the configuration ("index.html").
std::string app_url(std::string_view page);

struct Response {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
    std::string body;
};

// Content type by file extension, with a charset for text.
std::string content_type_for(std::string_view path);

// The policy with every hash appended to its script-src directive (added when missing).
std::string policy_with_hashes(std::string_view policy, const std::vector<std::string>& hashes);

// Decoded percent-escapes; fails on a malformed escape.
Expected<std::string> percent_decode(std::string_view text);

// Brotli decompression of one embedded file.
Expected<std::string> decompress(const EmbeddedFile& file);

// A request for the app origin: `path` is the URL's path ("/", "/index.html", "/assets/x.js").
Response serve_app(const AppContext& context, std::string_view path);

// The asset scope: "$HOME/<folder>/**" patterns resolved against a home folder. A path is
// inside when its real path (symlinks and ".." resolved) lies below a pattern's real folder.
class AssetScope {
public:
    AssetScope() = default;
    AssetScope(const std::vector<std::string>& patterns, const std::filesystem::path& home);

    // The real path of `path` when it is a regular file inside the scope.
    Expected<std::filesystem::path> resolve(const std::filesystem::path& path) const;

private:
    std::vector<std::filesystem::path> roots_;  // as written; resolved at each request
};

// A request of the asset scheme: `path` is the URL's path, "/" + the percent-encoded file path.
Response serve_asset(const AssetScope& scope, std::string_view path);

}  // namespace zeph::framework
