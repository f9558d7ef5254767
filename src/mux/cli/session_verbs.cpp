#include "mux/cli/session_verbs.h"

#include <chrono>

#include <fmt/format.h>

#include "mux/cli/args.h"
#include "mux/cli/console.h"
#include "mux/cli/listing.h"
#include "mux/client/client.h"
#include "mux/protocol/payload.h"

namespace zeph::mux::cli {
namespace {

std::int64_t unix_now() {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return std::max<std::int64_t>(0, seconds.count());
}

}  // namespace

boost::asio::awaitable<Expected<void>> cmd_ls(std::vector<std::string> args) {
    ZEPH_CO_TRY(auto sessions, co_await list_sessions(std::string(DESKTOP_CLIENT_NAME)));
    const std::string format = arg_value(args, "--format").value_or("human");
    if (format == "tsv") {
        write_stdout(sessions_tsv(sessions));
    } else if (format == "json") {
        auto json = encode_payload_pretty(ListResultPayload(std::move(sessions)));
        if (!json) co_return fail(ErrorKind::Other, json.error().message);
        write_stdout(*json + "\n");
    } else {
        write_stdout(sessions_table(sessions, unix_now()));
    }
    co_return Expected<void>();
}

boost::asio::awaitable<Expected<void>> cmd_kill(std::string name) {
    ZEPH_CO_CHECK(co_await send_kill(name));
    write_stdout(fmt::format("Killed '{}'.\n", name));
    co_return Expected<void>();
}

boost::asio::awaitable<Expected<void>> cmd_killall() {
    ZEPH_CO_CHECK(co_await kill_all_sessions(std::string(CLI_CLIENT_NAME)));
    write_stdout("Killed all sessions.\n");
    co_return Expected<void>();
}

boost::asio::awaitable<Expected<void>> cmd_update(std::string name, std::optional<std::string> title,
                                                  std::optional<std::string> tool_id) {
    UpdatePayload update(name, std::move(title), std::move(tool_id));
    ZEPH_CO_CHECK(co_await update_session(std::move(update), std::string(DESKTOP_CLIENT_NAME)));
    write_stdout(fmt::format("Updated '{}'.\n", name));
    co_return Expected<void>();
}

}  // namespace zeph::mux::cli
