#include "mux/daemon/listing/listing.h"

#include <algorithm>
#include <map>
#include <string>

#include "mux/daemon/scrollback/replay.h"
#include "mux/daemon/scrollback/store.h"
#include "mux/daemon/session/osc7.h"
#include "support/log.h"

namespace zeph::mux {
namespace {

std::optional<std::string> shown_cwd(const std::optional<std::string>& cwd) {
    if (!cwd) return std::nullopt;
    return display_cwd(*cwd);
}

std::optional<std::string> shown_title(std::optional<std::string> title, const std::string& name) {
    if (title && *title == name) return std::nullopt;
    return title;
}

ListEntry live_entry(const std::string& name, Session& session) {
    std::lock_guard lock(session.state);
    ListEntry entry(name, shown_cwd(session.cwd->get()), static_cast<std::int64_t>(session.created_at),
                    static_cast<std::int64_t>(store::now_unix_secs()), attached_client_count(*session.clients) > 0, true);
    entry.title = shown_title(session.title->get(), name);
    entry.tool_id = session.tool_id->get();
    entry.origin = session.origin;
    entry.platform = session.platform;
    return entry;
}

}  // namespace

std::vector<ListEntry> build_session_list(DaemonState& state) {
    std::map<std::string, ListEntry> by_name;  // byte order of the names
    {
        std::lock_guard lock(state.registry);
        for (const auto& [name, session] : state.sessions) by_name.emplace(name, live_entry(name, *session));
    }
    for (const auto& name : store::list_stored_sessions()) {
        if (by_name.contains(name)) continue;
        auto meta = store::load_meta(name);
        if (!meta || store::is_hidden_tool_session(*meta)) continue;
        ListEntry entry(meta->name, shown_cwd(meta->cwd), meta->created_at, meta->last_updated, false, false);
        entry.title = shown_title(meta->title, name);
        entry.tool_id = meta->tool_id;
        entry.origin = meta->origin;
        entry.platform = meta->platform;
        by_name.emplace(name, std::move(entry));
    }

    std::vector<ListEntry> list;
    list.reserve(by_name.size());
    for (auto& [name, entry] : by_name) list.push_back(std::move(entry));
    std::stable_sort(list.begin(), list.end(),
                     [](const ListEntry& a, const ListEntry& b) { return a.last_updated > b.last_updated; });
    return list;
}

Expected<std::string> encode_session_list(const std::vector<ListEntry>& sessions, std::size_t limit) {
    // The same bytes as the writer gives for the whole record, built entry by entry so that the
    // list can stop where the frame is full.
    constexpr std::string_view open = R"({"sessions":[)", close = "]}";
    std::string out(open);
    std::size_t kept = 0;
    for (const auto& entry : sessions) {
        const std::string json = ZEPH_TRY(encode_payload(entry));
        const std::size_t comma = kept > 0 ? 1 : 0;
        if (out.size() + comma + json.size() + close.size() > limit) break;
        if (comma) out += ',';
        out += json;
        ++kept;
    }
    out += close;
    if (kept < sessions.size())
        log_errf("[daemon] list: {} of {} sessions fit in one frame; the oldest are left out", kept, sessions.size());
    return out;
}

}  // namespace zeph::mux
