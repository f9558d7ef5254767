#include "mux/daemon/scrollback/store.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "mux/protocol/session_rules.h"
#include "platform/platform.h"
#include "support/log.h"

namespace zeph::store {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

constexpr std::string_view meta_file = "meta.json";
constexpr std::string_view scrollback_file = "scrollback.bin";
constexpr platform::AtomicWriteOptions store_file = {.mode = 0600, .create_parents = false};

Unexpected<Error> bad_meta(std::string message) { return fail(ErrorKind::InvalidData, std::move(message)); }

Expected<std::optional<std::string>> optional_text(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return bad_meta(fmt::format("invalid type for `{}`: expected a string or null", key));
    return std::optional<std::string>(it->get<std::string>());
}

Expected<std::int64_t> unix_seconds(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return bad_meta(fmt::format("missing field `{}`", key));
    if (it->is_number_unsigned()) {
        auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return bad_meta(fmt::format("`{}` is out of range for a 64-bit integer", key));
        return static_cast<std::int64_t>(value);
    }
    // Fractions, exponents and integers past 64 bits all arrive as floating point.
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return bad_meta(fmt::format("invalid type for `{}`: expected an integer", key));
}

std::int64_t now_signed() {
    auto now = now_unix_secs();
    return now > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                                      : static_cast<std::int64_t>(now);
}

}  // namespace

std::optional<fs::path> sessions_dir() {
    auto base = platform::local_data_dir();
    if (!base) return std::nullopt;
    return *base / "ZephForge" / "sessions";
}

std::optional<fs::path> store_lock_path() {
    auto dir = sessions_dir();
    if (!dir) return std::nullopt;
    return dir->parent_path() / "sessions.lock";
}

Expected<platform::FileLock> claim_store() {
    auto path = store_lock_path();
    if (!path) return fail(ErrorKind::NotFound, "the local data folder is unknown");
    if (auto made = platform::make_directories(path->parent_path(), /*private_dirs=*/true); !made)
        return fail(std::move(made).error());
    return platform::FileLock::try_lock(*path);
}

void remove_leftover_temp_files() {
    auto dir = sessions_dir();
    if (!dir) return;
    std::error_code ec;
    for (fs::directory_iterator session(*dir, ec), end; !ec && session != end; session.increment(ec)) {
        std::error_code kind;
        if (!mux::is_session_name(session->path().filename().string()) || !session->is_directory(kind)) continue;
        std::error_code inner;
        for (fs::directory_iterator file(session->path(), inner); !inner && file != end; file.increment(inner)) {
            const std::string file_name = file->path().filename().string();
            if (!platform::AtomicFile::is_temp_name(file_name, meta_file) &&
                !platform::AtomicFile::is_temp_name(file_name, scrollback_file))
                continue;
            std::error_code removed;
            fs::remove(file->path(), removed);
        }
    }
}

std::optional<fs::path> session_dir(std::string_view name) {
    if (!mux::is_session_name(name)) return std::nullopt;
    auto dir = sessions_dir();
    if (!dir) return std::nullopt;
    return *dir / std::string(name);
}

std::uint64_t now_unix_secs() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

Expected<void> atomic_write(const fs::path& path, std::string_view bytes) {
    return platform::write_file_atomic(path, bytes, store_file);
}

Expected<std::string> meta_to_json(const ScrollbackMeta& meta) {
    OrderedJson object = OrderedJson::object();
    object["name"] = meta.name;
    object["cwd"] = meta.cwd ? OrderedJson(*meta.cwd) : OrderedJson(nullptr);
    object["created_at"] = meta.created_at;
    object["last_updated"] = meta.last_updated;
    if (meta.title) object["title"] = *meta.title;
    if (meta.tool_id) object["tool_id"] = *meta.tool_id;
    if (meta.origin) object["origin"] = *meta.origin;
    if (meta.platform) object["platform"] = *meta.platform;
    try {
        return object.dump(2);  // refuses texts that are not UTF-8
    } catch (const Json::exception& e) {
        return bad_meta(e.what());
    }
}

Expected<ScrollbackMeta> meta_from_json(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) return bad_meta("a byte order mark before the object");
    // The reader takes a NUL byte for the end of its input; JSON has none outside escapes.
    if (text.find('\0') != std::string_view::npos) return bad_meta("a NUL byte in the file");
    // The reader keeps the last of two equal keys; the store wants such a file refused.
    std::vector<std::set<std::string>> open_objects;
    std::string duplicate;
    auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) {
            open_objects.emplace_back();
        } else if (event == Json::parse_event_t::object_end) {
            if (!open_objects.empty()) open_objects.pop_back();
        } else if (event == Json::parse_event_t::key && !open_objects.empty() && duplicate.empty()) {
            const auto& key = parsed.get_ref<const std::string&>();
            if (!open_objects.back().insert(key).second) duplicate = key;
        }
        return true;
    };
    Json object = Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
    if (object.is_discarded()) return bad_meta("not one well-formed JSON value");
    if (!duplicate.empty()) return bad_meta(fmt::format("duplicate field `{}`", duplicate));
    if (!object.is_object()) return bad_meta("expected a JSON object");

    ScrollbackMeta meta;
    auto name = object.find("name");
    if (name == object.end()) return bad_meta("missing field `name`");
    if (!name->is_string()) return bad_meta("invalid type for `name`: expected a string");
    meta.name = name->get<std::string>();
    meta.cwd = ZEPH_TRY(optional_text(object, "cwd"));
    meta.created_at = ZEPH_TRY(unix_seconds(object, "created_at"));
    meta.last_updated = ZEPH_TRY(unix_seconds(object, "last_updated"));
    meta.title = ZEPH_TRY(optional_text(object, "title"));
    meta.tool_id = ZEPH_TRY(optional_text(object, "tool_id"));
    meta.origin = ZEPH_TRY(optional_text(object, "origin"));
    meta.platform = ZEPH_TRY(optional_text(object, "platform"));
    return meta;
}

bool write_meta(const StoreLock& session, const ScrollbackMeta& meta) {
    if (meta.name != session.name()) {
        log_errf("[session_store] write scrollback meta failed: the record of '{}' is not for session '{}'", meta.name,
                 session.name());
        return false;
    }
    auto dir = session_dir(session.name());
    if (!dir) return false;
    auto json = meta_to_json(meta);
    if (!json) {
        log_errf("[session_store] serialize scrollback meta failed: {}", json.error().message);
        return false;
    }
    if (auto written = atomic_write(*dir / meta_file, *json); !written) {
        log_errf("[session_store] write scrollback meta failed: {}", written.error().message);
        return false;
    }
    return true;
}

bool store_session_meta(const StoreLock& session, const ScrollbackMeta& meta) {
    auto dir = session_dir(session.name());
    if (!dir) return false;
    if (auto made = platform::make_directories(*dir, /*private_dirs=*/true); !made) {
        log_errf("[session_store] create_dir_all failed: {}", made.error().message);
        return false;
    }
    // A folder left by an earlier run may have been made with looser rights.
    std::error_code ignored;
    fs::permissions(*dir, fs::perms::owner_all, fs::perm_options::replace, ignored);
    return write_meta(session, meta);
}

bool create_session_store(const StoreLock& session, const std::optional<std::string>& cwd,
                          const std::optional<std::string>& title, const std::optional<std::string>& tool_id,
                          std::string_view origin, std::string_view platform) {
    ScrollbackMeta meta;
    meta.name = session.name();
    meta.cwd = cwd;
    meta.created_at = now_signed();
    meta.last_updated = now_signed();
    meta.title = title;
    meta.tool_id = tool_id;
    meta.origin = std::string(origin);
    meta.platform = std::string(platform);
    return store_session_meta(session, meta);
}

bool write_scrollback(const StoreLock& session, std::string_view bytes) {
    auto dir = session_dir(session.name());
    if (!dir) return false;
    // Dropped on any failure below, the temporary file goes with it.
    auto file = platform::AtomicFile::create(*dir / scrollback_file, store_file);
    if (!file) {
        log_errf("[session_store] tmp scrollback create failed: {}", file.error().message);
        return false;
    }
    if (auto written = file->write(bytes); !written) {
        log_errf("[session_store] scrollback write failed: {}", written.error().message);
        return false;
    }
    if (auto renamed = file->commit(); !renamed) {
        log_errf("[session_store] scrollback rename failed: {}", renamed.error().message);
        return false;
    }
    if (auto meta = load_meta(session.name())) {
        meta->last_updated = now_signed();
        write_meta(session, *meta);
    }
    return true;
}

namespace {

// A store file that cannot be read hides its session; said once per file and reason, not at
// every list.
void say_unreadable(const fs::path& path, const std::string& why) {
    static std::mutex mutex;
    static std::set<std::string> said;
    std::lock_guard lock(mutex);
    if (!said.insert(path.string() + '\n' + why).second) return;
    log_errf("[session_store] cannot read {}: {}", path.string(), why);
}

}  // namespace

std::optional<ScrollbackMeta> load_meta(std::string_view name) {
    auto dir = session_dir(name);
    if (!dir) return std::nullopt;
    const fs::path path = *dir / meta_file;
    auto text = platform::read_regular_file(path);
    if (!text) {
        if (!text.error().is(ErrorKind::NotFound)) say_unreadable(path, text.error().message);
        return std::nullopt;
    }
    auto meta = meta_from_json(*text);
    if (!meta) {
        say_unreadable(path, meta.error().message);
        return std::nullopt;
    }
    if (meta->title) meta->title = mux::cut_title(std::move(*meta->title));
    return std::move(meta).value();
}

std::optional<std::string> load_scrollback(std::string_view name) {
    auto dir = session_dir(name);
    if (!dir) return std::nullopt;
    auto bytes = platform::read_regular_file(*dir / scrollback_file);
    if (!bytes || bytes->empty()) return std::nullopt;
    return std::move(bytes).value();
}

Expected<void> remove_session_store(const StoreLock& session) {
    auto dir = session_dir(session.name());
    if (!dir) return {};
    std::error_code ec;
    fs::remove_all(*dir, ec);
    if (!ec || ec == std::errc::no_such_file_or_directory) return {};
    Error error = Error::from_os(ec.value(), dir->string());
    log_errf("[session_store] remove_dir_all failed: {}", error.message);
    return fail(std::move(error));
}

std::vector<std::string> list_stored_sessions() {
    auto dir = sessions_dir();
    if (!dir) return {};
    std::error_code ec;
    fs::directory_iterator it(*dir, ec);
    if (ec) return {};
    std::vector<std::pair<std::string, std::int64_t>> found;
    // A failed read of the folder itself ends the walk (the system gives no entry after it);
    // what was found so far is still listed.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!mux::is_session_name(name)) continue;
        auto meta = load_meta(name);
        found.emplace_back(std::move(name), meta ? meta->last_updated : 0);
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> names;
    names.reserve(found.size());
    for (auto& entry : found) names.push_back(std::move(entry.first));
    return names;
}

}  // namespace zeph::store
