#include "pty/pty_state.h"

#include "debug_log/debug_log.h"
#include "support/log.h"

namespace zeph::pty {

PtyState::~PtyState() {
    for (auto& [id, session] : table_) session->close();
}

Unexpected<Error> PtyState::poisoned() { return fail(ErrorKind::Other, "poisoned lock: another task failed inside"); }

Expected<void> PtyState::insert(const std::string& id, std::shared_ptr<PtySession> session) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return poisoned();
    PoisonOnThrow guard(poisoned_);
    auto [it, added] = table_.try_emplace(id, session);
    if (!added) {
        std::shared_ptr<PtySession> replaced = std::move(it->second);
        it->second = std::move(session);
        replaced->close();
    }
    return {};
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
    auto session = std::move(it->second);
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

Expected<void> close_pty(PtyState& state, const std::string& id) {
    auto session = state.remove(id);
    if (!session) return fail(session.error());
    if (*session) (*session)->close();
    return {};
}

void pty_log(framework::EventSink& sink, std::string_view message) {
    log_outf("[pty] {}", message);
    sink.emit(debug_log::kDebugLogEvent, debug_log::system_entry(debug_log::now_unix_seconds(), "[PTY] " + std::string(message)));
}

}  // namespace zeph::pty
