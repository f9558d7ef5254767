#include "mux/daemon/connection/connection.h"

#include <optional>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "mux/daemon/connection/relay.h"
#include "mux/daemon/listing/listing.h"
#include "mux/daemon/scrollback/replay.h"
#include "mux/daemon/scrollback/store.h"
#include "mux/daemon/session/spawn.h"
#include "mux/protocol/frame.h"
#include "mux/protocol/session_rules.h"

namespace zeph::mux {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

struct Request {
    Connection& connection;
    Frame frame;
    std::shared_ptr<DaemonState> state;
    BlockingExecutor blocking;
};

// "bad <what> payload: <why>", sent as the reply.
awaitable<Expected<void>> bad_payload(Connection& connection, std::string_view what, const Error& error) {
    co_return co_await send_error(connection, fmt::format("bad {} payload: {}", what, error.message));
}

awaitable<Expected<void>> ok(Connection& connection) { co_return co_await write_empty(connection, FrameType::Ok); }

SpawnRequest spawn_request(CreatePayload create) {
    SpawnRequest request(std::move(create.name), std::move(create.cwd), create.rows, create.cols);
    request.title = std::move(create.title);
    request.tool_id = std::move(create.tool_id);
    request.origin = std::move(create.origin);
    request.platform = std::move(create.platform);
    request.auto_approve = create.auto_approve;
    return request;
}

awaitable<Expected<void>> serve_create(Request& r) {
    auto create = decode_payload<CreatePayload>(r.frame.payload);
    if (!create) co_return co_await bad_payload(r.connection, "create", create.error());
    // A name the store cannot keep would make a session that is never saved.
    if (auto named = check_session_name(create->name); !named) co_return co_await send_error(r.connection, named.error().message);
    // A title past the limit would be stored and listed to everyone, across restarts.
    if (auto titled = check_title(create->title); !titled) co_return co_await send_error(r.connection, titled.error().message);
    const bool attach = create->attach;
    const std::uint16_t rows = create->rows, cols = create->cols;
    auto spawn = [state = r.state, request = spawn_request(std::move(*create))] { return spawn_session(*state, request); };
    auto spawned = co_await run_blocking(r.blocking, std::move(spawn));
    if (!spawned) co_return co_await send_error(r.connection, spawned.error().message);
    if (attach) co_return co_await relay(r.connection, std::move(*spawned), false, rows, cols);
    (void)deliver_pending_input(**spawned);
    co_return co_await ok(r.connection);
}

// With no other client attached, the new client's size is the session's; gives whether that
// changed it (the client then clears its screen after the replay).
bool take_size_for_attach(Session& session, std::uint16_t rows, std::uint16_t cols) {
    if (!usable_terminal_size(rows, cols)) return false;
    {
        std::lock_guard lock(session.state);
        if (attached_client_count(*session.clients) > 0) return false;
    }
    std::lock_guard lock(session.state);
    if (!session.master) return false;
    const auto now = session.master->current_size();
    (void)session.master->resize(ferrule::pty::PtySize{rows, cols, 0, 0});
    return now.rows != rows || now.cols != cols;
}

awaitable<Expected<void>> serve_attach(Request& r) {
    auto attach = decode_payload<AttachPayload>(r.frame.payload);
    if (!attach) co_return co_await bad_payload(r.connection, "attach", attach.error());
    auto find = [state = r.state, name = attach->name] { return find_live_session(*state, name); };
    auto session = co_await run_blocking(r.blocking, std::move(find));
    if (session) {
        const bool resized = take_size_for_attach(*session, attach->rows, attach->cols);
        co_return co_await relay(r.connection, std::move(session), resized, attach->rows, attach->cols);
    }

    // Offline: what the store kept, once, and the end.
    auto load = [name = attach->name]() -> std::optional<std::string> {
        auto bytes = store::load_scrollback(name);
        if (!bytes) return std::nullopt;
        return store::sanitize_replay(*bytes);
    };
    auto stored = co_await run_blocking(r.blocking, std::move(load));
    if (!stored) co_return co_await send_error(r.connection, no_session_message(attach->name));
    if (auto w = co_await ok(r.connection); !w) co_return w;
    if (auto w = co_await write_output(r.connection, *stored); !w) co_return w;
    const ExitPayload ended(EXIT_REASON_ENDED);
    co_return co_await write_message(r.connection, FrameType::Exited, ended);
}

awaitable<Expected<void>> serve_kill(Request& r) {
    auto kill = decode_payload<KillPayload>(r.frame.payload);
    if (!kill) co_return co_await bad_payload(r.connection, "kill", kill.error());
    auto terminate = [state = r.state, name = kill->name] { return terminate_session(*state, name); };
    auto killed = co_await run_blocking(r.blocking, std::move(terminate));
    if (!killed) co_return co_await send_error(r.connection, killed.error().message);
    co_return co_await ok(r.connection);
}

awaitable<Expected<void>> serve_kill_all(Request& r) {
    auto terminate = [state = r.state] { return terminate_all_sessions(*state); };
    auto killed = co_await run_blocking(r.blocking, std::move(terminate));
    if (!killed) co_return co_await send_error(r.connection, killed.error().message);
    co_return co_await ok(r.connection);
}

awaitable<Expected<void>> serve_list(Request& r) {
    auto build = [state = r.state] { return encode_session_list(build_session_list(*state), MAX_FRAME_LEN); };
    ZEPH_CO_TRY(auto list, co_await run_blocking(r.blocking, std::move(build)));
    co_return co_await write_frame(r.connection, FrameType::ListResult, as_bytes(list));
}

awaitable<Expected<void>> serve_update(Request& r) {
    auto update = decode_payload<UpdatePayload>(r.frame.payload);
    if (!update) co_return co_await bad_payload(r.connection, "update", update.error());
    if (auto titled = check_title(update->title); !titled) co_return co_await send_error(r.connection, titled.error().message);
    std::string name = update->name;
    auto apply = [state = r.state, u = std::move(*update)] {
        auto session = find_live_session(*state, u.name);
        if (!session) return false;
        apply_update(*state, *session, u.title, u.tool_id);
        return true;
    };
    const bool updated = co_await run_blocking(r.blocking, std::move(apply));
    if (!updated) co_return co_await send_error(r.connection, fmt::format("no live session '{}'", name));
    co_return co_await ok(r.connection);
}

// The request frame, after the hello exchange when the client starts with one; nothing when the
// client left before or inside its first frame.
awaitable<Expected<std::optional<Frame>>> read_request(Connection& connection) {
    auto first = co_await read_frame(connection);
    if (!first) {
        // Gone before saying anything: a probe, or a client that changed its mind.
        if (first.error().is(ErrorKind::UnexpectedEof)) co_return std::optional<Frame>();
        co_return fail(std::move(first).error());
    }
    if (first->type != FrameType::Hello) co_return std::optional<Frame>(std::move(*first));
    // Whatever the client says about itself is taken as it is.
    const HelloPayload hello(PROTOCOL_VERSION, std::string(DAEMON_CLIENT_NAME));
    ZEPH_CO_CHECK(co_await write_message(connection, FrameType::Hello, hello));
    ZEPH_CO_TRY(auto next, co_await read_frame(connection));
    co_return std::optional<Frame>(std::move(next));
}

}  // namespace

awaitable<Expected<void>> send_error(Connection& connection, std::string message) {
    const ErrPayload error(std::move(message));
    co_return co_await write_message(connection, FrameType::Error, error);
}

awaitable<Expected<void>> handle_connection(Connection connection, std::shared_ptr<DaemonState> state,
                                            BlockingExecutor blocking) {
    // A client that holds its request back would hold a descriptor and a buffer for ever.
    asio::steady_timer deadline(co_await asio::this_coro::executor, REQUEST_TIMEOUT);
    auto read = co_await (read_request(connection) || deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (read.index() == 1) co_return Expected<void>();
    ZEPH_CO_TRY(auto frame, std::get<0>(std::move(read)));
    if (!frame) co_return Expected<void>();
    Request request{connection, std::move(*frame), std::move(state), std::move(blocking)};
    switch (request.frame.type) {
        case FrameType::Create: co_return co_await serve_create(request);
        case FrameType::Attach: co_return co_await serve_attach(request);
        case FrameType::Kill: co_return co_await serve_kill(request);
        case FrameType::KillAll: co_return co_await serve_kill_all(request);
        case FrameType::List: co_return co_await serve_list(request);
        case FrameType::Update: co_return co_await serve_update(request);
        default:
            co_return co_await send_error(connection, fmt::format("unexpected frame type 0x{:02x}", code(request.frame.type)));
    }
}

}  // namespace zeph::mux
