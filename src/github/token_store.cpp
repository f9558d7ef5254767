#include "github/token_store.h"

#include <cerrno>
#include <cstring>

#include <sodium.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "platform/protect.h"

namespace zeph::github {
namespace {

namespace fs = std::filesystem;

std::string to_base64(std::string_view bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

std::optional<std::string> from_base64(std::string_view text) {
    std::string out(text.size(), '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr, &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

std::string unseal(const std::string& stored) {
    if (auto sealed = from_base64(stored))
        if (auto clear = platform::unprotect(*sealed)) return std::move(*clear);
    return stored;
}

std::optional<std::string> optional_text(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::optional<fs::path> github_token_dir(const GitHubConfig& config) {
    if (!config.home) return std::nullopt;
    return *config.home / ".pellu-github";
}

std::optional<StoredToken> load_stored_token(const GitHubConfig& config) {
    auto dir = github_token_dir(config);
    if (!dir) return std::nullopt;
    auto text = platform::read_regular_file(*dir / "token.json", {.max_bytes = 64 << 10});
    if (!text) return std::nullopt;
    // The reader refuses text that is not UTF-8 and anything but white space after the object.
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    for (const char* key : {"access_token", "token_type", "scope"}) {
        auto it = json.find(key);
        if (it == json.end() || !it->is_string()) return std::nullopt;
    }
    // A present username or avatar_url that is neither text nor null makes the file unreadable.
    for (const char* key : {"username", "avatar_url"}) {
        auto it = json.find(key);
        if (it != json.end() && !it->is_string() && !it->is_null()) return std::nullopt;
    }
    return StoredToken{
        .access_token = unseal(json["access_token"].get<std::string>()),
        .token_type = json["token_type"].get<std::string>(),
        .scope = json["scope"].get<std::string>(),
        .username = optional_text(json, "username"),
        .avatar_url = optional_text(json, "avatar_url"),
    };
}

Expected<void> save_stored_token(const GitHubConfig& config, const StoredToken& token) {
    // No stand-in folder: a shared one would let other users read the token or plant a sign-in.
    auto dir = github_token_dir(config);
    if (!dir) return fail(ErrorKind::NotFound, "Failed to create token dir: no home folder");
    if (auto made = platform::make_directories(*dir, true); !made)
        return fail(made.error().kind, "Failed to create token dir: " + made.error().message, made.error().os_code);
    if (::chmod(dir->c_str(), 0700) != 0)
        return fail(kind_from_os(errno), "Failed to create token dir: " + std::string(std::strerror(errno)), errno);
    auto sealed = platform::protect(token.access_token);
    if (!sealed) return fail(sealed.error().kind, "Failed to write token: " + sealed.error().message, sealed.error().os_code);
    nlohmann::ordered_json json;
    json["access_token"] = to_base64(*sealed);
    json["token_type"] = token.token_type;
    json["scope"] = token.scope;
    json["username"] = token.username ? nlohmann::ordered_json(*token.username) : nlohmann::ordered_json(nullptr);
    json["avatar_url"] = token.avatar_url ? nlohmann::ordered_json(*token.avatar_url) : nlohmann::ordered_json(nullptr);
    std::string text;
    try {
        text = json.dump(2);
    } catch (const nlohmann::json::exception& e) {
        return fail(ErrorKind::InvalidData, std::string("JSON error: ") + e.what());
    }
    auto written = platform::write_file_atomic(*dir / "token.json", text, {.mode = 0600, .create_parents = false});
    if (!written) return fail(written.error().kind, "Failed to write token: " + written.error().message, written.error().os_code);
    return {};
}

Expected<void> remove_stored_token(const GitHubConfig& config) {
    auto dir = github_token_dir(config);
    if (!dir) return {};
    std::error_code ec;
    fs::remove(*dir / "token.json", ec);
    if (ec) return fail(kind_from_os(ec.value()), "Failed to remove token: " + ec.message(), ec.value());
    return {};
}

}  // namespace zeph::github
