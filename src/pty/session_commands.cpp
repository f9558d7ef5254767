#include "pty/session_commands.h"

#include "framework/app.h"
#include "framework/command_table.h"
#include "mux/client/client.h"
#include "mux/daemon/scrollback/store.h"
#include "support/log.h"
#include "support/unicode.h"

namespace zeph::pty {
namespace {

using Text = std::optional<std::string>;

Unexpected<Error> prefixed(std::string_view command, Error error) {
    error.message = std::string(command) + ": " + error.message;
    return fail(std::move(error));
}

}  // namespace

boost::asio::awaitable<Expected<framework::Json>> list_daemon_sessions() {
    auto sessions = co_await mux::list_sessions(std::string(mux::DESKTOP_CLIENT_NAME));
    if (!sessions) co_return prefixed("list_daemon_sessions", std::move(sessions).error());
    // The protocol's own writer decides which keys an entry has.
    framework::Json list = framework::Json::array();
    for (const auto& entry : *sessions) {
        auto json = mux::encode_payload(entry);
        if (!json) co_return prefixed("list_daemon_sessions", std::move(json).error());
        list.push_back(framework::Json::parse(*json));
    }
    co_return list;
}

boost::asio::awaitable<Expected<void>> kill_daemon_session(std::string name) {
    auto killed = co_await mux::send_kill(std::move(name));
    if (!killed) co_return prefixed("kill_daemon_session", std::move(killed).error());
    co_return Expected<void>();
}

boost::asio::awaitable<Expected<void>> update_daemon_session(std::string name, Text title, Text tool_id) {
    mux::UpdatePayload update(std::move(name), std::move(title), std::move(tool_id));
    auto updated = co_await mux::update_session(std::move(update), std::string(mux::DESKTOP_CLIENT_NAME));
    if (!updated) co_return prefixed("update_daemon_session", std::move(updated).error());
    co_return Expected<void>();
}

bool is_valid_kill_name(std::string_view name) {
    // Ill-formed bytes arrive as U+FFFD, which is no letter.
    bool valid = true;
    for_each_code_point(name, [&](char32_t c) { valid = valid && (c == U'-' || c == U'_' || is_alphanumeric(c)); });
    return valid;
}

boost::asio::awaitable<Expected<void>> kill_session(std::string name) {
    if (!is_valid_kill_name(name)) co_return fail(ErrorKind::InvalidInput, "Invalid session name");
    const std::string shown = name;
    auto killed = co_await mux::send_kill(std::move(name));
    if (!killed) log_errf("[pty] send_kill('{}') failed (ignored): {}", shown, killed.error().message);
    co_return Expected<void>();
}

Expected<std::string> get_session_cwd(const std::string& session) {
    auto meta = store::load_meta(session);
    if (!meta || !meta->cwd) return fail(ErrorKind::NotFound, "CWD not available for this session");
    return std::move(*meta->cwd);
}

void register_session_commands(framework::CommandRegistry& commands) {
    using framework::App;
    framework::async_command(commands, "list_daemon_sessions", [](App&) -> boost::asio::awaitable<Expected<framework::Json>> {
        co_return co_await list_daemon_sessions();
    });
    framework::async_command(commands, "kill_daemon_session", {"name"},
                             [](App&, std::string name) -> boost::asio::awaitable<Expected<void>> {
                                 co_return co_await kill_daemon_session(std::move(name));
                             });
    framework::async_command(commands, "update_daemon_session", {"name", "title", "toolId"},
                             [](App&, std::string name, Text title, Text tool_id) -> boost::asio::awaitable<Expected<void>> {
                                 co_return co_await update_daemon_session(std::move(name), std::move(title), std::move(tool_id));
                             });
    framework::async_command(commands, "kill_session", {"name"},
                             [](App&, std::string name) -> boost::asio::awaitable<Expected<void>> {
                                 co_return co_await kill_session(std::move(name));
                             });
    framework::async_command(
        commands, "get_session_cwd", {"session"},
        [](App&, std::string session) -> boost::asio::awaitable<Expected<std::string>> { co_return get_session_cwd(session); });
}

}  // namespace zeph::pty
