#include "env_vault/entries.h"

#include <algorithm>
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
std::string reason(const Error& error) { return error.os_code ? Error::from_os(error.os_code).message : error.message; }
Error unprefixed(const Error& error) { return Error(error.kind, reason(error), error.os_code); }

// Env files are small; anything larger is no env file of a project.
constexpr std::size_t kEnvFileLimit = 1 << 20;

// A change made to the file as it is now: read, changed and replaced while nothing else wrote to
// it, else read again, so that lines another program adds meanwhile are never lost.
template <class Change>
Expected<void> update_env_file(std::string_view dir, Change change) {
    const fs::path path = env_path(dir);
    for (int attempt = 0;; ++attempt) {
        if (attempt > 50) return fail(ErrorKind::Other, "Another program keeps changing .env.local; nothing was written");
        auto file = platform::FileUpdate::read(path, {.max_bytes = kEnvFileLimit});
        if (!file) return fail(file.error().kind, "Failed to read .env.local: " + reason(file.error()), file.error().os_code);
        if (!is_valid_utf8(file->text()))
            return fail(ErrorKind::InvalidData, "Failed to read .env.local: the file is not UTF-8 text");
        auto lines = parse_env_text(file->text());
        const auto before = lines;
        if (auto changed = change(lines); !changed) return changed;
        // Only a line added at the end: appended in place, as a shell does, so that lines others
        // add meanwhile are kept whatever they hold open.
        if (lines.size() == before.size() + 1 && std::equal(before.begin(), before.end(), lines.begin()) &&
            (file->text().empty() || file->text().ends_with('\n'))) {
            auto appended = file->append(lines.back().raw + "\n");
            if (!appended) return fail(unprefixed(appended.error()));
            if (*appended) return {};
            continue;
        }
        auto replaced = file->replace(format_env_text(lines),
                                      {.mode = 0600, .create_parents = false, .keep_existing_mode = true});
        if (!replaced) return fail(unprefixed(replaced.error()));
        if (*replaced) return {};
    }
}

template <class Change>
Expected<void> rewrite(const EnvVaultState& state, std::string_view token, std::string_view dir, Change change) {
    if (auto ok = verify_session_token(state, token); !ok) return ok;
    return update_env_file(dir, std::move(change));
}

}  // namespace

Expected<std::vector<EnvLine>> read_env_entries(std::string_view dir) {
    // A pipe, a device or a huge file in its place is refused at once, never waited on.
    auto text = platform::read_regular_file(env_path(dir), {.max_bytes = kEnvFileLimit});
    if (!text) return fail(text.error().kind, "Failed to read .env.local: " + reason(text.error()), text.error().os_code);
    if (!is_valid_utf8(*text)) return fail(ErrorKind::InvalidData, "Failed to read .env.local: the file is not UTF-8 text");
    return parse_env_text(*text);
}

Expected<void> write_env_entries(std::string_view dir, const std::vector<EnvLine>& lines) {
    auto written = platform::write_file_atomic(
        env_path(dir), format_env_text(lines),
        {.mode = 0600, .create_parents = false, .keep_existing_mode = true, .through_links = true});
    if (!written) return fail(unprefixed(written.error()));
    return {};
}

Expected<std::vector<EnvKeyInfo>> env_list_keys(const EnvVaultState& state, std::string_view token, std::string_view dir) {
    ZEPH_TRY(verify_session_token(state, token));
    return list_env_keys(ZEPH_TRY(read_env_entries(dir)));
}

Expected<std::string> env_reveal_value(const EnvVaultState& state, std::string_view token, std::string_view dir,
                                       std::string_view key) {
    ZEPH_TRY(verify_session_token(state, token));
    const auto lines = ZEPH_TRY(read_env_entries(dir));
    if (const EnvLine* line = find_env_entry(lines, key)) return line->value;
    return fail(ErrorKind::NotFound, "Key '" + std::string(key) + "' not found");
}

Expected<void> env_set_entry(const EnvVaultState& state, std::string_view token, std::string_view dir, std::string_view key,
                             std::string_view value) {
    if (auto ok = verify_session_token(state, token); !ok) return ok;
    // A key the reader would not list, or a value that would start a line of its own, would
    // write something other than the entry asked for.
    if (!is_env_key(key)) return fail(ErrorKind::InvalidInput, "Invalid key");
    if (value.find_first_of("\r\n") != std::string_view::npos)
        return fail(ErrorKind::InvalidInput, "Value must not contain line breaks");
    if (!anything_at(env_path(dir))) {
        // The first line makes the file (and the project folder); never over one that appears meanwhile.
        std::vector<EnvLine> lines;
        if (auto changed = set_env_entry(lines, key, value); !changed) return changed;
        auto file = platform::AtomicFile::create(env_path(dir), {.mode = 0600, .create_parents = true});
        if (!file) return fail(unprefixed(file.error()));
        if (auto w = file->write(format_env_text(lines)); !w) return fail(unprefixed(w.error()));
        auto made = file->commit_new(env_path(dir));
        if (made) return {};
        if (!made.error().is(ErrorKind::AlreadyExists)) return fail(unprefixed(made.error()));
    }
    return update_env_file(dir, [&](std::vector<EnvLine>& lines) { return set_env_entry(lines, key, value); });
}

Expected<void> env_delete_entry(const EnvVaultState& state, std::string_view token, std::string_view dir, std::string_view key) {
    return rewrite(state, token, dir, [&](std::vector<EnvLine>& lines) { return delete_env_entries(lines, key); });
}

Expected<void> env_toggle_entry(const EnvVaultState& state, std::string_view token, std::string_view dir, std::string_view key,
                                bool active) {
    return rewrite(state, token, dir, [&](std::vector<EnvLine>& lines) { return toggle_env_entry(lines, key, active); });
}

Expected<void> env_ensure_file(std::string_view dir) {
    const fs::path path = env_path(dir);
    if (anything_at(path)) return {};
    // "x": never over a file that appeared meanwhile.
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "wbx"), &std::fclose);
    if (!file) {
        if (errno == EEXIST) return {};
        return fail(Error::from_os(errno, "Failed to create .env.local"));
    }
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, ec);
    return {};
}

bool env_check_env_file(std::string_view dir) { return anything_at(env_path(dir)); }

}  // namespace zeph::env_vault
