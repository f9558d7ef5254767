// The settings table: every outside service's address, account or key the program uses, in one
// place. Each has a compiled default; the keys of a JSON object in
// <local data>/ZephForge/services.json override them. The file is read once, at start.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/expected.h"

namespace zeph::settings {

enum class Kind {
    Text,
    // https://, or http:// on a loopback host (for local stand-ins); kept without a trailing "/".
    BaseAddress,
};

struct Setting {
    std::string_view key;
    std::string_view default_value;
    Kind kind;
    bool page;  // the front end reads it too
};

// The build's ZEPH_APP_TOKEN ("zeph_" and 16 hexadecimal digits), defined in a generated file.
extern const char kBuiltAppToken[22];

inline constexpr Setting kTable[] = {
    {"github_api", "https://api.github.com", Kind::BaseAddress, true},
    // Sign-in pages, device flow and git over HTTPS.
    {"github_web", "https://github.com", Kind::BaseAddress, true},
    // The maker's OAuth application for the device sign-in; none until set.
    {"github_client_id", "", Kind::Text, false},
    // The domain of the commit author address of a signed-in user.
    {"github_noreply_domain", "users.noreply.github.com", Kind::Text, false},
    // Deploy pages the Ship It dialog opens.
    {"vercel_web", "https://vercel.com", Kind::BaseAddress, true},
    {"netlify_app", "https://app.netlify.com", Kind::BaseAddress, true},
    // The account whose public repositories are the starter projects; none until set.
    {"starter_account", "", Kind::Text, true},
    // The page's application token for the hosted service when it has none stored: from the build.
    {"app_token", std::string_view(kBuiltAppToken, sizeof kBuiltAppToken - 1), Kind::Text, true},
    // The hosted back end that api_proxy relays to.
    {"hosted_api", "https://api.zephforge.app", Kind::BaseAddress, false},
    // The stock-photo service and the key it issued us; none until set.
    {"stock_photo_api", "https://api.pexels.com", Kind::BaseAddress, false},
    {"stock_photo_key", "", Kind::Text, false},
    // Where a missing ffmpeg is downloaded from, and the SHA-256 its file must have; no
    // download while either is empty.
    {"binaries_base_url", "", Kind::BaseAddress, false},
    {"ffmpeg_sha256", "", Kind::Text, false},
    // Where the installer sends a user whose machine lacks Node.js or the GitHub CLI.
    {"node_download_page", "https://nodejs.org/en/download", Kind::BaseAddress, false},
    {"gh_download_page", "https://cli.github.com", Kind::BaseAddress, false},
    // The tool that reads a built iOS app's bundle identifier.
    {"plistbuddy", "/usr/libexec/PlistBuddy", Kind::Text, false},
};

class Settings {
public:
    // Every value at its default.
    Settings();
    // The defaults overridden by the text of services.json; a value of the wrong type, a base
    // address that is not allowed or text that is no JSON object fails with the reason.
    static Expected<Settings> parse(std::string_view json_text);
    // From a file: none there gives the defaults; a broken one gives them too, with one log line.
    static Settings load(const std::filesystem::path& file);

    // The value of a key of kTable; an unknown key is a programming error and gives "".
    const std::string& get(std::string_view key) const;
    // The values the front end reads, as one JSON object.
    nlohmann::json page_values() const;

private:
    std::map<std::string, std::string, std::less<>> values_;
};

// <local data>/ZephForge/services.json, or nothing when there is no data folder.
std::optional<std::filesystem::path> services_file();

// The process's table, loaded from services_file() on the first call and kept.
const Settings& current();

// Whether `address` may be a base address: https://, or http:// on localhost, 127.0.0.0/8 or
// [::1]; no user name or password in it.
bool is_allowed_base_address(std::string_view address);

}  // namespace zeph::settings
