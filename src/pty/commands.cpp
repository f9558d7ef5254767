#include "pty/commands.h"

#include <cstdint>
#include <optional>
#include <string>

#include "framework/app.h"
#include "framework/command_table.h"
#include "mux/daemon/scrollback/store.h"
#include "pty/create.h"
#include "pty/pty_state.h"

namespace zeph::pty {

void register_commands(framework::CommandRegistry& commands) {
    using framework::App;
    using Text = std::optional<std::string>;
    using Flag = std::optional<bool>;

    framework::async_command(
        commands, "create_pty", {"id", "rows", "cols", "title", "cwd", "persistentName", "reattach", "toolId", "autoApprove"},
        [](App& app, std::string id, std::uint16_t rows, std::uint16_t cols, Text title, Text cwd, Text persistent_name,
           Flag reattach, Text tool_id, Flag auto_approve) -> boost::asio::awaitable<Expected<PtyCreated>> {
            CreatePtyArgs args;
            args.id = std::move(id);
            args.rows = rows;
            args.cols = cols;
            args.title = std::move(title);
            args.cwd = std::move(cwd);
            args.persistent_name = std::move(persistent_name);
            args.reattach = reattach;
            args.tool_id = std::move(tool_id);
            args.auto_approve = auto_approve.value_or(false);
            co_return co_await create_pty(app.shared_events(), app.state<PtyState>(), std::move(args));
        });
    framework::sync_command(commands, "write_pty", {"id", "data"}, [](App& app, std::string id, std::string data) {
        return write_pty(app.state<PtyState>(), id, data);
    });
    framework::sync_command(commands, "resize_pty", {"id", "rows", "cols"},
                            [](App& app, std::string id, std::uint16_t rows, std::uint16_t cols) {
                                return resize_pty(app.state<PtyState>(), id, rows, cols);
                            });
    framework::sync_command(commands, "ack_pty", {"id", "count"}, [](App& app, std::string id, std::uint32_t count) {
        return ack_pty(app.state<PtyState>(), id, count);
    });
    framework::sync_command(commands, "close_pty", {"id"},
                            [](App& app, std::string id) { return close_pty(app.state<PtyState>(), id); });
    framework::sync_command(commands, "list_sessions", [](App&) { return store::list_stored_sessions(); });
}

}  // namespace zeph::pty
