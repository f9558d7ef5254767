// The session store: per session a folder <local data>/ZephForge/sessions/<name> holding
// meta.json (the ScrollbackMeta, pretty JSON) and scrollback.bin (the output ring, oldest byte
// first). Plain functions over files; nothing is reported to callers: writers log a
// "[session_store] ..." line on failure, readers give nothing.
//
// Locking: writers take the caller's held StoreLock (it names the session); readers take none.
//
// Folders are 0700 and files 0600 (terminal output holds secrets). Only create_session_store
// makes a session folder: a save after removal fails instead of bringing the folder back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mux/daemon/scrollback/store_locks.h"
#include "platform/platform.h"
#include "support/expected.h"

namespace zeph::store {

namespace fs = std::filesystem;

// One stored session's meta.json.
struct ScrollbackMeta {
    std::string name;
    std::optional<std::string> cwd;
    std::int64_t created_at = 0;    // Unix seconds
    std::int64_t last_updated = 0;  // Unix seconds of the last successful scrollback save
    std::optional<std::string> title;
    std::optional<std::string> tool_id;
    std::optional<std::string> origin;
    std::optional<std::string> platform;

    bool operator==(const ScrollbackMeta&) const = default;
};

// <local data folder>/ZephForge/sessions; nothing when the data folder is unknown. Creates nothing.
std::optional<fs::path> sessions_dir();

// The lock of the one daemon that writes the store: "sessions.lock" beside the sessions folder.
std::optional<fs::path> store_lock_path();

// Takes the store's lock for the life of the daemon (its parent folder made when missing).
// WouldBlock when another daemon holds it; NotFound when the data folder is unknown.
Expected<platform::FileLock> claim_store();

// Removes what saves cut off in earlier runs left behind: the temporary files of meta.json and
// scrollback.bin in every session folder, and nothing else. Only for the holder of the store's
// lock, before any session is saved.
void remove_leftover_temp_files();

// The folder of a session whose name follows the rule (mux/protocol/session_rules.h).
std::optional<fs::path> session_dir(std::string_view name);

// Whole seconds since 1970 from the system clock; 0 for a clock set before 1970.
std::uint64_t now_unix_secs();

// Writes a store file whole (mode 0600) through a unique temporary file in its folder, which
// must exist; a failed write leaves the target as it was and no temporary file behind.
Expected<void> atomic_write(const fs::path& path, std::string_view bytes);

// The meta.json format: keys in field order, `cwd` always (null when none), the optional texts
// only when present; two-space indent, no final line feed.
Expected<std::string> meta_to_json(const ScrollbackMeta& meta);
// Strict reading: one object, no key twice, required keys present, integers within 64 bits with
// no fraction or exponent, only JSON white space after it.
Expected<ScrollbackMeta> meta_from_json(std::string_view text);

// Creates the session folder (and its ancestors) and writes its first meta.json; a folder left
// by an earlier session of that name is reused, its scrollback.bin kept until the next save.
// False when the folder or meta.json could not be written (said on standard error).
bool create_session_store(const StoreLock& session, const std::optional<std::string>& cwd,
                          const std::optional<std::string>& title, const std::optional<std::string>& tool_id,
                          std::string_view origin, std::string_view platform);

// Makes the session folder when missing, then writes `meta` as its meta.json: a first meta.json
// that failed (a full disk) written again. False when it failed again.
bool store_session_meta(const StoreLock& session, const ScrollbackMeta& meta);

// Replaces meta.json of the locked session; a record of another name is refused. False when
// nothing was written.
bool write_meta(const StoreLock& session, const ScrollbackMeta& meta);

// Replaces scrollback.bin with `bytes` (the ring, oldest first), then refreshes `last_updated`
// in meta.json when there is a readable one. False when scrollback.bin was not replaced.
bool write_scrollback(const StoreLock& session, std::string_view bytes);

// Nothing for a missing meta.json, one that does not parse or is no regular file; the last
// two are said once on standard error ("[session_store] cannot read <path>: <why>").
// A title over mux::MAX_TITLE_BYTES comes back cut to it.
std::optional<ScrollbackMeta> load_meta(std::string_view name);
// Nothing for a missing or empty scrollback.bin, or one that is no regular file.
std::optional<std::string> load_scrollback(std::string_view name);

// Deletes the session folder with everything in it; a missing folder is fine. A folder that
// stays (a read-only disk, say) is said on standard error and fails with the system's reason.
Expected<void> remove_session_store(const StoreLock& session);

// Every valid name in the sessions folder (files too), newest `last_updated` first; names
// without a readable meta.json sort as 0. Equal keys keep the folder listing's order. An entry
// that cannot be read is passed over, never waited on (a pipe named meta.json, say).
std::vector<std::string> list_stored_sessions();

}  // namespace zeph::store
