#include "mux/daemon/session/session.h"

#include <system_error>
#include <thread>

#include "mux/daemon/scrollback/replay.h"
#include "mux/daemon/scrollback/store.h"
#include "mux/daemon/session/reader.h"
#include "support/log.h"

#include <fmt/format.h>

namespace zeph::mux {

Expected<void> start_detached_thread(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
        return {};
    } catch (const std::system_error& e) {
        return fail(ErrorKind::Other, e.what(), e.code().value());
    }
}

Session::Session(Parts parts)
    : name(std::move(parts.name)),
      origin(std::move(parts.origin)),
      platform(std::move(parts.platform)),
      created_at(store::now_unix_secs()),
      master(std::move(parts.master)),
      writer(std::make_shared<ferrule::pty::InputQueue>(std::move(parts.writer))),
      child(std::make_shared<Locked<std::unique_ptr<ferrule::pty::ChildProcess>>>(std::move(parts.child))),
      ring(std::make_shared<Locked<ScrollbackRing>>()),
      clients(std::make_shared<Locked<ClientList>>()),
      stop(std::make_shared<Flag>()),
      exited(std::make_shared<Flag>()),
      cwd(std::make_shared<Locked<std::optional<std::string>>>(std::move(parts.cwd))),
      title(std::make_shared<Locked<std::string>>(std::move(parts.title))),
      tool_id(std::make_shared<Locked<std::optional<std::string>>>(std::move(parts.tool_id))),
      pending_input(std::make_shared<Locked<std::optional<std::string>>>(std::move(parts.pending_input))),
      auto_approve(std::make_shared<const std::atomic<bool>>(parts.auto_approve)),
      meta_unsaved(std::make_shared<std::atomic<bool>>(false)),
      saved_through(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

Session::~Session() { writer->close(); }

std::shared_ptr<DaemonState> new_daemon_state(OutputRuntime output) {
    auto state = std::make_shared<DaemonState>();
    state->output = std::move(output);
    state->last_change.store(store::now_unix_secs());
    return state;
}

std::shared_ptr<Session> find_live_session(DaemonState& state, std::string_view name) {
    const std::string key(name);
    std::unique_lock lock(state.registry);
    state.creation_ended.wait(lock, [&] { return !state.creating.contains(key); });
    auto it = state.sessions.find(key);
    return it == state.sessions.end() ? nullptr : it->second;
}

std::vector<std::string> snapshot_sessions(DaemonState& state) {
    std::lock_guard lock(state.registry);
    std::vector<std::string> names;
    names.reserve(state.sessions.size());
    for (const auto& [name, session] : state.sessions) names.push_back(name);
    return names;
}

void save_all_sessions(DaemonState& state) {
    std::vector<std::shared_ptr<Session>> live;
    {
        std::lock_guard lock(state.registry);
        for (const auto& [name, session] : state.sessions) live.push_back(session);
    }
    for (const auto& session : live) save_session(saver_handles(*session, state.store_locks));
}

std::size_t attached_client_count(Locked<ClientList>& clients) {
    std::lock_guard lock(clients.mutex);
    prune_clients(clients.value);
    return clients.value.size();
}

namespace {

// Deletes the store folder of `name`, owing it when that fails.
Expected<void> remove_stored(DaemonState& state, const std::string& name) {
    Expected<void> removed;
    {
        auto held = state.store_locks->lock(name);
        removed = store::remove_session_store(held);
    }
    std::lock_guard lock(state.removals_lock);
    if (removed) {
        state.removals_owed.erase(name);
        return {};
    }
    state.removals_owed.insert(name);
    return fail(removed.error().kind, fmt::format("cannot remove the stored session '{}': {}", name, removed.error().message),
                removed.error().os_code);
}

}  // namespace

Expected<void> terminate_session(DaemonState& state, std::string_view name) {
    const std::string key(name);
    std::shared_ptr<Session> session;
    {
        std::unique_lock lock(state.registry);
        state.creation_ended.wait(lock, [&] { return !state.creating.contains(key); });
        if (auto it = state.sessions.find(key); it != state.sessions.end()) {
            session = std::move(it->second);
            state.sessions.erase(it);
        }
    }
    if (session) {
        ClientList dropped;
        {
            std::lock_guard lock(session->state);
            // Before anything else, so that no writer of the store starts anew.
            session->stop->set();
            session->writer->close();
            {
                std::lock_guard child_lock(session->child->mutex);
                (void)session->child->value->kill();
            }
            std::lock_guard clients_lock(session->clients->mutex);
            dropped.swap(session->clients->value);
        }
        // Each dropped sender closes its client's channel, which ends that relay.
    }
    // A writer that got the store lock before us has finished; every later one sees `stop`.
    auto removed = remove_stored(state, key);
    state.last_change.store(store::now_unix_secs());
    return removed;
}

Expected<void> terminate_all_sessions(DaemonState& state) {
    Expected<void> outcome;
    const auto keep_first = [&](Expected<void> step) {
        if (!step && outcome) outcome = std::move(step);
    };
    for (const auto& name : snapshot_sessions(state)) keep_first(terminate_session(state, name));
    for (const auto& name : store::list_stored_sessions()) {
        {
            std::lock_guard lock(state.registry);
            if (state.sessions.contains(name) || state.creating.contains(name)) continue;
        }
        keep_first(remove_stored(state, name));
    }
    return outcome;
}

void retry_owed_removals(DaemonState& state) {
    std::set<std::string> owed;
    {
        std::lock_guard lock(state.removals_lock);
        owed = state.removals_owed;
    }
    for (const auto& name : owed) {
        bool live;
        {
            std::lock_guard lock(state.registry);
            live = state.sessions.contains(name) || state.creating.contains(name);
        }
        if (live) {
            // Created again since: the folder is the new session's.
            std::lock_guard lock(state.removals_lock);
            state.removals_owed.erase(name);
            continue;
        }
        (void)remove_stored(state, name);
    }
}

void end_all_sessions(DaemonState& state) {
    std::vector<std::shared_ptr<Session>> live;
    {
        std::lock_guard lock(state.registry);
        for (const auto& [name, session] : state.sessions) live.push_back(session);
    }
    for (const auto& session : live) {
        std::lock_guard lock(session->state);
        session->stop->set();
        session->writer->close();
        // Closing the terminal hangs the session up; what ignores that is ended as a kill does.
        session->master.reset();
        std::lock_guard child_lock(session->child->mutex);
        (void)session->child->value->kill();
    }
}

void apply_update(DaemonState& state, Session& session, const std::optional<std::string>& title,
                  const std::optional<std::string>& tool_id) {
    if (!title && !tool_id) return;
    {
        std::lock_guard lock(session.state);
        if (title) session.title->set(*title);
        if (tool_id) session.tool_id->set(*tool_id);
    }
    auto held = state.store_locks->lock(session.name);
    if (session.stop->is_set()) return;
    auto meta = store::load_meta(session.name);
    if (!meta) {
        session.meta_unsaved->store(true);  // the next save writes it, with these values
        return;
    }
    // The members are read again here, under the store lock, so that of two updates racing to
    // the store the later one's values are the ones kept. Their locks are leaves (held for a
    // copy, nothing taken inside), so nesting them in the store lock cannot deadlock.
    meta->title = session.title->get();
    meta->tool_id = session.tool_id->get();
    if (!store::write_meta(held, *meta)) session.meta_unsaved->store(true);
}

ClientRegistration register_client(Session& session, ClientSender sender) {
    ClientRegistration registration;
    std::lock_guard ring_lock(session.ring->mutex);
    registration.replay = store::sanitize_replay(session.ring->value.copy());
    std::lock_guard clients_lock(session.clients->mutex);
    prune_clients(session.clients->value);
    registration.prior_count = session.clients->value.size();
    session.clients->value.push_back(std::move(sender));
    if (registration.prior_count > 0) log_outf("[daemon] multi-attach: now {} client(s)", registration.prior_count + 1);
    registration.exited = session.exited->is_set();
    return registration;
}

}  // namespace zeph::mux
