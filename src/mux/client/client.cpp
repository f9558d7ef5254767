#include "mux/client/client.h"

#include <atomic>
#include <system_error>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "mux/pipe/pipe.h"
#include "platform/platform.h"
#include "support/log.h"

namespace zeph::mux {
namespace {

std::atomic<NoticeStream> notice_stream{NoticeStream::Out};

constexpr std::string_view NOT_FOUND_TEXT = "zeph-mux binary not found next to the current executable";

// One request frame (JSON record or empty) and its reply, on a fresh connection.
template <class Record>
boost::asio::awaitable<Expected<Frame>> exchange(std::string client_name, FrameType type, const Record* record) {
    ZEPH_CO_TRY(auto connection, co_await open_conversation(std::move(client_name)));
    if (record) ZEPH_CO_CHECK(co_await write_message(connection, type, *record));
    else
        ZEPH_CO_CHECK(co_await write_empty(connection, type));
    co_return co_await read_reply(connection);
}

}  // namespace

boost::asio::awaitable<Expected<Frame>> read_reply(Connection& connection) {
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer deadline(co_await boost::asio::this_coro::executor, REPLY_TIMEOUT);
    auto read = co_await (read_frame(connection) || deadline.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)));
    if (read.index() == 0) co_return std::get<0>(std::move(read));
    const auto pid = peer_process_id(connection);
    co_return fail(ErrorKind::TimedOut,
                   pid ? fmt::format("daemon not answering (pid {})", *pid) : std::string("daemon not answering"));
}

void set_notice_stream(NoticeStream stream) { notice_stream.store(stream); }

Expected<void> spawn_daemon() {
    auto self = platform::current_executable();
    if (!self || !self->has_parent_path()) return fail(ErrorKind::NotFound, std::string(NOT_FOUND_TEXT));
    const platform::fs::path program = self->parent_path() / DAEMON_PROGRAM;
    std::error_code ec;
    if (!platform::fs::exists(program, ec)) return fail(ErrorKind::NotFound, std::string(NOT_FOUND_TEXT));

    platform::ProcessSpec spec;
    spec.program = program;
    spec.args = {std::string(DAEMON_VERB)};
    // The daemon outlives its starter: it must not keep the starter's folder busy (a removable
    // disk, a project folder being deleted) for the rest of its life.
    spec.cwd = platform::home_dir().value_or(platform::fs::path("/"));
    if (auto started = platform::spawn_detached(spec); !started) return started;

    auto line = fmt::format("[mux] spawned daemon: {}", program.string());
    if (notice_stream.load() == NoticeStream::Err) log_err(line);
    else
        log_out(line);
    return {};
}

boost::asio::awaitable<Expected<Connection>> ensure_daemon() {
    // A daemon would refuse such a folder and never listen: say why now rather than after
    // waiting for it.
    ZEPH_CO_CHECK(check_socket_dir());
    auto first = co_await connect_pipe(FIRST_CONNECT_TIMEOUT);
    if (first) co_return std::move(first);
    ZEPH_CO_CHECK(spawn_daemon());
    co_return co_await connect_pipe(STARTED_CONNECT_TIMEOUT);
}

boost::asio::awaitable<Expected<HelloPayload>> hello_handshake(Connection& connection, std::string client_name) {
    const HelloPayload hello(PROTOCOL_VERSION, std::move(client_name));
    ZEPH_CO_CHECK(co_await write_message(connection, FrameType::Hello, hello));
    ZEPH_CO_TRY(auto reply, co_await read_reply(connection));
    if (reply.type != FrameType::Hello)
        co_return fail(ErrorKind::InvalidData, fmt::format("expected server Hello, got 0x{:02x}", code(reply.type)));
    co_return decode_payload<HelloPayload>(reply.payload);
}

boost::asio::awaitable<Expected<Connection>> open_conversation(std::string client_name) {
    ZEPH_CO_TRY(auto connection, co_await ensure_daemon());
    ZEPH_CO_CHECK(co_await hello_handshake(connection, std::move(client_name)));
    co_return std::move(connection);
}

Error error_reply(const Frame& frame) {
    auto err = decode_payload<ErrPayload>(frame.payload);
    if (!err) return std::move(err).error();
    return Error(ErrorKind::Other, std::move(err->msg));
}

Error unexpected_reply(std::string_view request, FrameType type) {
    return Error(ErrorKind::InvalidData, fmt::format("unexpected {} reply 0x{:02x}", request, code(type)));
}

Error refusal(const Frame& reply) {
    auto err = decode_payload<ErrPayload>(reply.payload);
    if (err) return Error(ErrorKind::Other, std::move(err->msg));
    return Error(ErrorKind::Other, fmt::format("bad reply 0x{:02x}", code(reply.type)));
}

boost::asio::awaitable<Expected<void>> send_kill(std::string name) {
    const KillPayload kill(std::move(name));
    ZEPH_CO_TRY(auto reply, co_await exchange(std::string(DESKTOP_CLIENT_NAME), FrameType::Kill, &kill));
    if (reply.type == FrameType::Ok) co_return Expected<void>();
    if (reply.type == FrameType::Error) co_return fail(error_reply(reply));
    co_return fail(unexpected_reply("kill", reply.type));
}

boost::asio::awaitable<Expected<void>> kill_all_sessions(std::string client_name) {
    ZEPH_CO_TRY(auto reply, co_await exchange<ErrPayload>(std::move(client_name), FrameType::KillAll, nullptr));
    if (reply.type == FrameType::Ok) co_return Expected<void>();
    if (reply.type == FrameType::Error) {
        auto err = decode_payload<ErrPayload>(reply.payload);
        co_return fail(ErrorKind::Other, err ? std::move(err->msg) : std::string("killall failed"));
    }
    co_return fail(unexpected_reply("killall", reply.type));
}

boost::asio::awaitable<Expected<std::vector<ListEntry>>> list_sessions(std::string client_name) {
    ZEPH_CO_TRY(auto reply, co_await exchange<ErrPayload>(std::move(client_name), FrameType::List, nullptr));
    if (reply.type == FrameType::ListResult) {
        ZEPH_CO_TRY(auto list, decode_payload<ListResultPayload>(reply.payload));
        co_return std::move(list.sessions);
    }
    if (reply.type == FrameType::Error) co_return fail(error_reply(reply));
    co_return fail(unexpected_reply("list", reply.type));
}

boost::asio::awaitable<Expected<void>> update_session(UpdatePayload update, std::string client_name) {
    ZEPH_CO_TRY(auto reply, co_await exchange(std::move(client_name), FrameType::Update, &update));
    if (reply.type == FrameType::Ok) co_return Expected<void>();
    if (reply.type == FrameType::Error) co_return fail(error_reply(reply));
    co_return fail(unexpected_reply("update", reply.type));
}

boost::asio::awaitable<Expected<void>> create_detached(CreatePayload create, std::string client_name) {
    create.attach = false;
    ZEPH_CO_TRY(auto reply, co_await exchange(std::move(client_name), FrameType::Create, &create));
    if (reply.type == FrameType::Ok) co_return Expected<void>();
    co_return fail(refusal(reply));
}

}  // namespace zeph::mux
