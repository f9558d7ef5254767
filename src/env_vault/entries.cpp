#include "env_vault/entries.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "env_vault/vault.h"
#include "platform/platform.h"
#include "support/utf8.h"

namespace zeph::env_vault {

namespace fs = std::filesystem;

namespace {

fs::path env_path(std::string_view dir) { return fs::path(std::string(dir)) / ".env.local"; }

bool anything_at(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// The system's own words, without the path in front.
std::string reason(const Error& error) {
    return error.os_code ? Error::from_os(error.os_code).message : error.message;
}

Expected<void, std::string> write_text(const fs::path& path, std::string_view text) {
    unsigned mode = 0600;
    std::error_code ec;
    if (auto status = fs::status(path, ec); !ec && fs::exists(status))
        mode = static_cast<unsigned>(status.permissions() & fs::perms::mask);
    auto written = platform::write_file_atomic(path, text, {.mode = mode});
    if (!written) return Unexpected(reason(written.error()));
    return {};
}

template <class Change>
Expected<void, std::string> rewrite(const EnvVaultState& state, std::string_view token, std::string_view dir,
                                    Change change) {
    if (auto ok = verify_session_token(state, token); !ok) return ok;
    auto lines = read_env_entries(dir);
    if (!lines) return Unexpected(lines.error());
    change(*lines);
    return write_env_entries(dir, *lines);
}

}  // namespace

Expected<std::vector<EnvLine>, std::string> read_env_entries(std::string_view dir) {
    auto text = platform::read_file(env_path(dir));
    if (!text) return Unexpected("Failed to read .env.local: " + reason(text.error()));
    if (!is_valid_utf8(*text)) return Unexpected(std::string("Failed to read .env.local: the file is not UTF-8 text"));
    return parse_env_text(*text);
}

Expected<void, std::string> write_env_entries(std::string_view dir, const std::vector<EnvLine>& lines) {
    return write_text(env_path(dir), format_env_text(lines));
}

Expected<std::vector<EnvKeyInfo>, std::string> env_list_keys(const EnvVaultState& state, std::string_view token,
                                                             std::string_view dir) {
    if (auto ok = verify_session_token(state, token); !ok) return Unexpected(ok.error());
    auto lines = read_env_entries(dir);
    if (!lines) return Unexpected(lines.error());
    return list_env_keys(*lines);
}

Expected<std::string, std::string> env_reveal_value(const EnvVaultState& state, std::string_view token,
                                                    std::string_view dir, std::string_view key) {
    if (auto ok = verify_session_token(state, token); !ok) return Unexpected(ok.error());
    auto lines = read_env_entries(dir);
    if (!lines) return Unexpected(lines.error());
    if (const EnvLine* line = find_env_entry(*lines, key)) return line->value;
    return Unexpected("Key '" + std::string(key) + "' not found");
}

Expected<void, std::string> env_set_entry(const EnvVaultState& state, std::string_view token, std::string_view dir,
                                          std::string_view key, std::string_view value) {
    if (auto ok = verify_session_token(state, token); !ok) return ok;
    // A key the reader would not list, or a value that would start a line of its own, would
    // write something other than the entry asked for.
    if (!is_env_key(key)) return Unexpected(std::string("Invalid key"));
    if (value.find_first_of("\r\n") != std::string_view::npos)
        return Unexpected(std::string("Value must not contain line breaks"));
    std::vector<EnvLine> lines;
    if (anything_at(env_path(dir))) {
        auto read = read_env_entries(dir);
        if (!read) return Unexpected(read.error());
        lines = std::move(*read);
    }
    set_env_entry(lines, key, value);
    return write_env_entries(dir, lines);
}

Expected<void, std::string> env_delete_entry(const EnvVaultState& state, std::string_view token,
                                             std::string_view dir, std::string_view key) {
    return rewrite(state, token, dir, [&](std::vector<EnvLine>& lines) { delete_env_entries(lines, key); });
}

Expected<void, std::string> env_toggle_entry(const EnvVaultState& state, std::string_view token,
                                             std::string_view dir, std::string_view key, bool active) {
    return rewrite(state, token, dir, [&](std::vector<EnvLine>& lines) { toggle_env_entry(lines, key, active); });
}

Expected<void, std::string> env_ensure_file(std::string_view dir) {
    const fs::path path = env_path(dir);
    if (anything_at(path)) return {};
    // "x": never over a file that appeared meanwhile.
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "wbx"), &std::fclose);
    if (!file) {
        if (errno == EEXIST) return {};
        return Unexpected("Failed to create .env.local: " + Error::from_os(errno).message);
    }
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, ec);
    return {};
}

bool env_check_env_file(std::string_view dir) { return anything_at(env_path(dir)); }

}  // namespace zeph::env_vault
