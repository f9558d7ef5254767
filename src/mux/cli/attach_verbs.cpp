#include "mux/cli/attach_verbs.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "mux/cli/attach_client.h"
#include "mux/cli/console.h"
#include "mux/client/client.h"
#include "mux/protocol/frame.h"
#include "mux/protocol/payload.h"
#include "platform/platform.h"

namespace zeph::mux::cli {
namespace {

namespace asio = boost::asio;

#ifdef _WIN32
bool is_separator(char c) { return c == '/' || c == '\\'; }
#else
bool is_separator(char c) { return c == '/'; }
#endif

}  // namespace

Expected<std::string> random_hex(std::size_t length) {
    auto hex = platform::random_hex((length + 1) / 2);
    if (!hex) return hex;
    hex->resize(length);
    return hex;
}

std::string session_title(const std::optional<std::string>& cwd, std::string_view tool) {
    if (!cwd) return std::string(tool);
    std::string_view path = *cwd;
    for (;;) {
        while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
        std::size_t cut = path.size();
        while (cut > 0 && !is_separator(path[cut - 1])) --cut;
        std::string_view last = path.substr(cut);
        if (last == ".") {  // "a/." names a
            path = path.substr(0, cut);
            continue;
        }
#ifdef _WIN32
        if (cut == 0 && last.size() == 2 && last[1] == ':') return std::string(tool);  // a drive root
#endif
        if (last.empty() || last == "..") return std::string(tool);
        return std::string(last);
    }
}

std::string restart_loop_text(std::string_view command, LoopShell shell) {
    if (shell == LoopShell::PowerShell)
        return fmt::format(
            "while ($true) {{ {0}; Write-Host \"`n[{0} exited, restarting in 2s... Esc Esc to detach]\"; "
            "Start-Sleep -Seconds 2 }}\r",
            command);
    return fmt::format(
        "sh -c 'while true; do {0}; printf \"\\n[{0} exited, restarting in 2s... Esc Esc to detach]\\n\"; "
        "sleep 2; done'\r",
        command);
}

asio::awaitable<Expected<void>> cmd_attach(std::string name) {
    co_return co_await connect_attach(std::move(name), std::nullopt, std::nullopt, std::nullopt, false, false);
}

asio::awaitable<Expected<void>> cmd_named(std::string name, std::optional<std::string> cwd) {
    std::optional<std::string> title = name;
    co_return co_await create_session(std::move(name), std::move(cwd), std::nullopt, std::move(title), false, false);
}

asio::awaitable<Expected<void>> cmd_new(std::string id, std::optional<std::string> cwd, std::optional<std::string> tool_id,
                                        std::optional<std::string> title, bool detached, bool auto_approve) {
    co_return co_await create_session(std::move(id), std::move(cwd), std::move(tool_id), std::move(title), detached,
                                      auto_approve);
}

asio::awaitable<Expected<void>> cmd_tool(std::string tool, std::optional<std::string> cwd, bool auto_approve) {
    ZEPH_CO_TRY(auto suffix, random_hex(12));
    std::optional<std::string> title = session_title(cwd, tool);
    co_return co_await connect_attach("sess_" + suffix, std::move(cwd), std::move(tool), std::move(title), true, auto_approve);
}

namespace {

// Creates the session on a new connection, without a tool id, so that the daemon types
// nothing of its own and the tool starts once, inside the loop; the tool id follows in an
// update. Gives the connection, now the session's relay.
asio::awaitable<Expected<Connection>> create_with_restart_loop(std::string session, std::string tool, std::string command,
                                                               std::optional<std::string> cwd, ConsoleSize size) {
    ZEPH_CO_TRY(auto connection, co_await open_conversation(std::string(CLI_CLIENT_NAME)));
    const CreatePayload create(session, std::move(cwd), size.rows, size.cols, true);
    ZEPH_CO_CHECK(co_await write_message(connection, FrameType::Create, create));
    ZEPH_CO_TRY(auto created, co_await read_reply(connection));
    if (created.type != FrameType::Ok) co_return fail(refusal(created));

    asio::steady_timer pause(co_await asio::this_coro::executor, RESTART_LOOP_DELAY);
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    const std::string loop = restart_loop_text(command);
    ZEPH_CO_CHECK(co_await write_frame(connection, FrameType::Input, as_bytes(loop)));
    // The relay goes on whether or not the session learns its tool id.
    UpdatePayload update(session, std::nullopt, std::move(tool));
    (void)co_await update_session(std::move(update), std::string(CLI_CLIENT_NAME));
    co_return std::move(connection);
}

}  // namespace

asio::awaitable<Expected<void>> cmd_named_tool(std::string name, std::string tool, std::string command,
                                               std::optional<std::string> cwd) {
    const std::string session = fmt::format("{}-{}", name, tool);
    const ConsoleSize size = console_size().value_or(DEFAULT_CONSOLE_SIZE);
    ZEPH_CO_TRY(auto connection, co_await open_conversation(std::string(CLI_CLIENT_NAME)));

    auto raw = enable_raw_console();  // restored on every way out, with the RawConsole

    const AttachPayload attach(session, size.rows, size.cols);
    ZEPH_CO_CHECK(co_await write_message(connection, FrameType::Attach, attach));
    ZEPH_CO_TRY(auto reply, co_await read_reply(connection));
    if (reply.type == FrameType::Error) {
        boost::system::error_code ignored;
        connection.close(ignored);
        ZEPH_CO_TRY(connection, co_await create_with_restart_loop(session, tool, command, std::move(cwd), size));
    } else if (reply.type != FrameType::Ok) {
        co_return fail(ErrorKind::InvalidData, fmt::format("unexpected reply 0x{:02x}", code(reply.type)));
    }

    const AttachEnd end = co_await attach_relay(connection);
    co_return attachment_ended(end, session);
}

}  // namespace zeph::mux::cli
