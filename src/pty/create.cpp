#include "pty/create.h"

#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "mux/client/client.h"
#include "mux/protocol/frame.h"
#include "mux/protocol/session_rules.h"
#include "pty/daemon_channel.h"
#include "pty/daemon_worker.h"
#include "pty/inproc.h"
#include "support/log.h"
#include "support/quote.h"

namespace zeph::pty {
namespace {

namespace asio = boost::asio;
using mux::Connection;
using mux::FrameType;

// An optional flag as the log lines show it: None, Some(true).
std::string shown(const std::optional<bool>& value) {
    if (!value) return "None";
    return *value ? "Some(true)" : "Some(false)";
}

Unexpected<Error> step_failed(std::string_view step, const Error& error) {
    return fail(error.kind, fmt::format("{}: {}", step, error.message), error.os_code);
}

// A new connection for the next request; the hello's outcome is not looked at (a broken
// connection shows in the request that follows).
asio::awaitable<Expected<Connection>> reopen(std::string_view step) {
    auto connection = co_await mux::ensure_daemon();
    if (!connection) co_return step_failed(step, connection.error());
    (void)co_await mux::hello_handshake(*connection, std::string(mux::DESKTOP_CLIENT_NAME));
    co_return std::move(connection);
}

// One request on `connection` and its reply; a failure names the step that failed.
template <class Payload>
asio::awaitable<Expected<mux::Frame>> ask(Connection& connection, FrameType type, const Payload& payload,
                                          std::string_view write_step, std::string_view read_step) {
    if (auto w = co_await mux::write_message(connection, type, payload); !w) co_return step_failed(write_step, w.error());
    auto reply = co_await mux::read_frame(connection);
    if (!reply) co_return step_failed(read_step, reply.error());
    co_return std::move(reply);
}

mux::CreatePayload create_request(const CreatePtyArgs& args) {
    mux::CreatePayload create(*args.persistent_name, args.cwd, args.rows, args.cols, true);
    create.title = args.title;
    create.tool_id = args.tool_id;
    create.origin = "desktop";
    create.auto_approve = args.auto_approve;
    return create;
}

// Attach-first (with `reattach`) or create-first; a refused create means the session is
// there already, so it is attached on a new connection. Gives the connection the daemon took
// as the session's relay; errors carry the failing step in front.
asio::awaitable<Expected<Connection>> attach_or_create(const EventSinkPtr& sink, const CreatePtyArgs& args) {
    const std::string& name = *args.persistent_name;
    auto connection = co_await mux::ensure_daemon();
    if (!connection) co_return step_failed("ensure_daemon", connection.error());
    if (auto hello = co_await mux::hello_handshake(*connection, std::string(mux::DESKTOP_CLIENT_NAME)); !hello)
        co_return step_failed("hello_handshake", hello.error());
    const mux::AttachPayload attach(name, args.rows, args.cols);

    if (args.reattach.value_or(false)) {
        ZEPH_CO_TRY(auto reply, co_await ask(*connection, FrameType::Attach, attach, "write attach", "read attach reply"));
        if (reply.type == FrameType::Ok) {
            log_outf("[pty] daemon: attached existing session '{}'", name);
            co_return std::move(connection);
        }
        if (reply.type != FrameType::Error)
            co_return fail(ErrorKind::InvalidData, fmt::format("unexpected attach reply 0x{:02x}", code(reply.type)));
        auto err = mux::decode_payload<mux::ErrPayload>(reply.payload);
        log_outf("[pty] daemon: attach failed ({}); will create '{}'", err ? err->msg : "attach rejected", name);
        ZEPH_CO_TRY(connection, co_await reopen("reopen"));
    }

    const mux::CreatePayload create = create_request(args);
    ZEPH_CO_TRY(auto reply, co_await ask(*connection, FrameType::Create, create, "write create", "read create reply"));
    if (reply.type == FrameType::Ok) {
        pty_log(*sink, fmt::format("Created new session '{}' tool_id={}", name, optional_debug_quoted(args.tool_id)));
        co_return std::move(connection);
    }

    // Whatever the refusal said, the session is taken to exist: attach to it.
    pty_log(*sink, fmt::format("Session '{}' exists, attaching to it", name));
    ZEPH_CO_TRY(connection, co_await reopen("reopen for attach"));
    ZEPH_CO_TRY(reply, co_await ask(*connection, FrameType::Attach, attach, "write attach fallback", "read attach fallback"));
    if (reply.type == FrameType::Ok) co_return std::move(connection);
    auto err = mux::decode_payload<mux::ErrPayload>(reply.payload);
    co_return fail(
        ErrorKind::Other,
        fmt::format("daemon failed: {}", err ? err->msg : fmt::format("attach fallback failed 0x{:02x}", code(reply.type))));
}

asio::awaitable<Expected<PtyCreated>> create_daemon_pty(EventSinkPtr sink, PtyState& state, CreatePtyArgs args,
                                                        std::uint64_t page) {
    const std::string name = *args.persistent_name;
    pty_log(*sink, fmt::format("create_pty name={} reattach={} tool_id={}", name, shown(args.reattach),
                               optional_debug_quoted(args.tool_id)));
    // The daemon refuses these too, but its refusal of a create reads here as "exists, attach".
    ZEPH_CO_CHECK(mux::check_session_name(name));
    ZEPH_CO_CHECK(mux::check_title(args.title));
    auto connection = co_await attach_or_create(sink, args);
    if (!connection) {
        auto error = std::move(connection).error();
        error.message = "zeph-mux daemon unreachable: " + error.message;
        co_return fail(std::move(error));
    }

    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto channel = CommandChannel::make(strand);
    auto events = std::make_shared<TerminalEvents>(sink);
    auto flow = std::make_shared<OutputFlow>();
    asio::co_spawn(strand,
                   daemon_reattach_loop(events, args.id, name, std::move(*connection), std::move(channel.receiver), args.rows,
                                        args.cols, flow),
                   asio::detached);
    // Should the insert fail, the sender goes with the session and the worker ends on its own.
    auto session = std::make_shared<DaemonPtySession>(std::move(channel.sender), flow);
    if (auto r = state.insert(args.id, session, events, page); !r) co_return fail(r.error());
    PtyCreated created;
    created.id = args.id;
    co_return created;
}

}  // namespace

void to_json(framework::Json& j, const PtyCreated& created) { j = framework::Json{{"id", created.id}}; }

asio::awaitable<Expected<PtyCreated>> create_pty(EventSinkPtr sink, PtyState& state, CreatePtyArgs args) {
    // A reload while the terminal is made must not let the old page's terminal in.
    auto page = state.page();
    if (!page) co_return fail(page.error());
    if (args.persistent_name) co_return co_await create_daemon_pty(std::move(sink), state, std::move(args), *page);
    auto id = spawn_inproc_pty(sink, state, args.id, args.rows, args.cols, args.cwd, *page);
    if (!id) co_return fail(id.error());
    PtyCreated created;
    created.id = std::move(*id);
    co_return created;
}

}  // namespace zeph::pty
