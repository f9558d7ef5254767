#include "pty/pty_state.h"

#include <set>
#include <utility>

#include "debug_log/debug_log.h"
#include "support/log.h"

namespace zeph::pty {

void TerminalEvents::emit(const std::string& event, framework::Json payload) {
    std::lock_guard lock(mutex_);
    if (!cut_) sink_->emit(event, std::move(payload));
}

void TerminalEvents::cut() {
    std::lock_guard lock(mutex_);
    cut_ = true;
}

PtyState::~PtyState() {
    for (auto& [id, entry] : table_) entry.session->close();
}

Unexpected<Error> PtyState::poisoned() { return fail(ErrorKind::Other, "poisoned lock: another task failed inside"); }

Expected<void> PtyState::insert(const std::string& id, std::shared_ptr<PtySession> session,
                                std::shared_ptr<TerminalEvents> events, std::optional<std::uint64_t> page) {
    std::unique_lock lock(mutex_);
    if (poisoned_) return poisoned();
    PoisonOnThrow guard(poisoned_);
    if (page && *page != page_) {
        lock.unlock();
        if (events) events->cut();
        session->close();
        return fail(ErrorKind::Other, "the page that asked for this terminal has gone");
    }
    Entry entry{std::move(session), std::move(events)};
    auto [it, added] = table_.try_emplace(id, entry);
    if (!added) {
        // The old terminal's last output and exit must not show in the new one's tab.
        Entry replaced = std::exchange(it->second, std::move(entry));
        if (replaced.events) replaced.events->cut();
        replaced.session->close();
    }
    return {};
}

Expected<std::vector<std::string>> PtyState::close_all() {
    std::map<std::string, Entry> taken;
    {
        std::lock_guard lock(mutex_);
        if (poisoned_) return poisoned();
        taken.swap(table_);
        ++page_;
    }
    std::vector<std::string> ids;
    for (auto& [id, entry] : taken) {
        if (entry.events) entry.events->cut();
        entry.session->close();
        ids.push_back(id);
    }
    return ids;
}

Expected<std::uint64_t> PtyState::page() {
    std::lock_guard lock(mutex_);
    if (poisoned_) return poisoned();
    return page_;
}

Expected<std::shared_ptr<PtySession>> PtyState::find(const std::string& id) {
    return with_session(id, [](std::shared_ptr<PtySession> s) -> Expected<std::shared_ptr<PtySession>> { return s; });
}

Expected<std::shared_ptr<PtySession>> PtyState::remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return poisoned();
    PoisonOnThrow guard(poisoned_);
    auto it = table_.find(id);
    if (it == table_.end()) return std::shared_ptr<PtySession>();
    auto session = std::move(it->second.session);
    table_.erase(it);
    return session;
}

Expected<void> write_pty(PtyState& state, const std::string& id, std::string_view data) {
    auto session = state.find(id);
    if (!session) return fail(session.error());
    if (!*session) return fail(ErrorKind::NotFound, "Session not found");
    return (*session)->write(data);
}

Expected<void> resize_pty(PtyState& state, const std::string& id, std::uint16_t rows, std::uint16_t cols) {
    return state.with_session(id, [&](std::shared_ptr<PtySession> session) -> Expected<void> {
        if (!session) return fail(ErrorKind::NotFound, "Session not found");
        return session->resize(rows, cols);
    });
}

Expected<void> ack_pty(PtyState& state, const std::string& id, std::uint32_t chars) {
    auto session = state.find(id);
    if (!session) return fail(session.error());
    if (*session) (*session)->acknowledge(chars);
    return {};
}

Expected<void> close_pty(PtyState& state, const std::string& id) {
    auto session = state.remove(id);
    if (!session) return fail(session.error());
    if (*session) (*session)->close();
    return {};
}

Expected<void> close_page_terminals(PtyState& state, framework::EventBus& bus) {
    auto ids = state.close_all();
    if (!ids) return fail(ids.error());
    if (ids->empty()) return {};
    std::set<std::string> names;
    for (auto& id : *ids) {
        names.insert(pty_data_event(id));
        names.insert(pty_exit_event(id));
    }
    bus.discard([&](const std::string& event) { return names.count(event) > 0; });
    return {};
}

void pty_log(framework::EventSink& sink, std::string_view message) {
    log_outf("[pty] {}", message);
    sink.emit(debug_log::kDebugLogEvent, debug_log::system_entry(debug_log::now_unix_seconds(), "[PTY] " + std::string(message)));
}

}  // namespace zeph::pty
