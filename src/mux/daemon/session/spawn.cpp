#include "mux/daemon/session/spawn.h"

#include <condition_variable>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "mux/daemon/scrollback/store.h"
#include "mux/daemon/session/folder_report.h"
#include "mux/daemon/session/reader.h"
#include "platform/platform.h"
#include "shell/shell.h"
#include "support/log.h"

namespace zeph::mux {
namespace {

namespace fp = ferrule::pty;

constexpr std::chrono::milliseconds PENDING_INPUT_DELAY{250};

// Holds a name from the check for a live session to the insertion, so two creations of one name
// cannot both pass the check. Dropped without commit(), it gives the name back.
class NameReservation {
public:
    static Expected<NameReservation> take(DaemonState& state, const std::string& name) {
        std::unique_lock lock(state.registry);
        state.creation_ended.wait(lock, [&] { return !state.creating.contains(name); });
        if (state.sessions.contains(name))
            return fail(ErrorKind::AlreadyExists, fmt::format("session '{}' already exists", name));
        state.creating.insert(name);
        return NameReservation(state, name);
    }

    NameReservation(NameReservation&& other) noexcept
        : state_(std::exchange(other.state_, nullptr)), name_(std::move(other.name_)) {}
    NameReservation(const NameReservation&) = delete;
    NameReservation& operator=(const NameReservation&) = delete;
    NameReservation& operator=(NameReservation&&) = delete;
    ~NameReservation() { end(nullptr); }

    // Registers the session and gives the name up in one hold of the registry lock.
    void commit(std::shared_ptr<Session> session) { end(std::move(session)); }

private:
    NameReservation(DaemonState& state, std::string name) : state_(&state), name_(std::move(name)) {}

    void end(std::shared_ptr<Session> session) {
        if (!state_) return;
        {
            std::lock_guard lock(state_->registry);
            state_->creating.erase(name_);
            if (session) state_->sessions.insert_or_assign(name_, std::move(session));
        }
        state_->creation_ended.notify_all();
        state_ = nullptr;
    }

    DaemonState* state_;
    std::string name_;
};

// Keeps a new session's threads from doing anything until the session is registered, or tells
// them to end at once when creation failed.
class StartGate {
public:
    // True: go on; false: creation failed.
    bool wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return state_ != State::Closed; });
        return state_ == State::Open;
    }
    void open() { settle(State::Open); }
    void abandon() { settle(State::Abandoned); }

private:
    enum class State { Closed, Open, Abandoned };
    void settle(State next) {
        {
            std::lock_guard lock(mutex_);
            state_ = next;
        }
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::Closed;
};

bool names_folder(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

}  // namespace

std::optional<std::string> pending_input_for(const std::optional<std::string>& tool_id) {
    if (!tool_id) return std::nullopt;
    for (std::string_view known : {"claude", "codex", "copilot", "gemini"})
        if (*tool_id == known) return *tool_id + "\r";
    return std::nullopt;
}

Expected<std::shared_ptr<Session>> spawn_session(DaemonState& state, const SpawnRequest& request) {
    auto reservation = NameReservation::take(state, request.name);
    if (!reservation) return fail(reservation.error());

    auto pair = fp::new_pty_backend()->open_pty(fp::PtySize{request.rows, request.cols, 0, 0});
    if (!pair) return fail(ErrorKind::Other, pair.error().message, pair.error().os_code);

    const std::string shell = shell::resolve_shell();
    log_outf("[daemon] spawning session '{}' shell={}", request.name, shell);
    fp::PtyCommand command = fp::command_new(shell);
    add_folder_reporting(command, shell);
    if (request.cwd && names_folder(*request.cwd)) command.set_cwd(*request.cwd);

    auto child = pair->slave->spawn(std::move(command));
    if (!child) return fail(ErrorKind::Other, child.error().message, child.error().os_code);
    auto output = pair->master->reader();
    if (!output) return fail(ErrorKind::Other, output.error().message, output.error().os_code);
    // On the runtime itself: its one thread serializes the output task and its release watch.
    const auto& runtime = state.output.runtime;
    auto watch = watch_output(**output, runtime);
    if (!watch) return fail(ErrorKind::Other, watch.error().message, watch.error().os_code);
    auto input = pair->master->writer();
    if (!input) return fail(ErrorKind::Other, input.error().message, input.error().os_code);

    const std::string title = request.title.value_or(request.name);
    Session::Parts parts;
    parts.name = request.name;
    parts.origin = request.origin.value_or("desktop");
    parts.platform = request.platform.value_or(std::string(platform::PLATFORM_NAME));
    parts.master = std::move(pair->master);
    parts.writer = std::move(*input);
    parts.child = std::move(*child);
    parts.cwd = request.cwd;
    parts.title = title;
    parts.tool_id = request.tool_id;
    parts.pending_input = pending_input_for(request.tool_id);
    parts.auto_approve = request.auto_approve;
    auto session = std::make_shared<Session>(std::move(parts));

    // Its threads first, held at the gate: when one cannot start, nothing has been stored or
    // registered yet, and an offline session of the same name keeps its folder.
    auto gate = std::make_shared<StartGate>();
    auto reader = reader_handles(*session, std::move(*output), state.store_locks);
    auto saver = std::make_shared<SaverHandles>(saver_handles(*session, state.store_locks));
    auto started = state.start_thread([gate, saver] {
        if (gate->wait()) scrollback_persister(std::move(*saver));
    });
    if (started) {
        started = state.start_thread([gate, writer = session->writer] {
            if (gate->wait()) writer->drain();
        });
    }
    if (!started) {
        gate->abandon();
        session->stop->set();
        (void)session->child->value->kill();
        return fail(ErrorKind::Other, fmt::format("cannot start the session's threads: {}", started.error().message),
                    started.error().os_code);
    }

    {
        auto held = state.store_locks->lock(request.name);
        if (!store::create_session_store(held, request.cwd, title, request.tool_id, session->origin, session->platform))
            session->meta_unsaved->store(true);
    }
    reservation->commit(session);
    state.last_change.store(store::now_unix_secs());
    gate->open();
    // Only now: before, a folder report could reach the store ahead of the session's meta.json.
    start_output_task(std::move(reader), std::move(*watch), state.output.blocking);
    return session;
}

Expected<void> deliver_pending_input(Session& session) {
    std::optional<std::string> text;
    {
        std::lock_guard state_lock(session.state);
        std::lock_guard lock(session.pending_input->mutex);
        text.swap(session.pending_input->value);
    }
    if (!text) return {};
    auto started = start_detached_thread(
        [text = std::move(*text), stop = session.stop, writer = session.writer] { write_pending_input(text, stop, writer); });
    if (!started) log_errf("[daemon] cannot start the pending input thread: {}", started.error().message);
    return started;
}

void write_pending_input(std::string text, std::shared_ptr<Flag> stop, std::shared_ptr<ferrule::pty::InputQueue> writer) {
    if (stop->wait_for(PENDING_INPUT_DELAY)) return;
    (void)writer->push(text);
}

}  // namespace zeph::mux
