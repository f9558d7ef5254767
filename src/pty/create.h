// The front end's create_pty: gives a terminal tab its terminal, in-process or on a session of
// the multiplexer daemon.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "framework/json.h"

#include "pty/pty_state.h"

namespace zeph::pty {

// The command's arguments (the front end's keys in brackets).
struct CreatePtyArgs {
    std::string id;                              // [id]
    std::uint16_t rows = 0;                      // [rows]
    std::uint16_t cols = 0;                      // [cols]
    std::optional<std::string> title;            // [title]
    std::optional<std::string> cwd;              // [cwd]
    std::optional<std::string> persistent_name;  // [persistentName]: a daemon session when present
    std::optional<bool> reattach;                // [reattach]
    std::optional<std::string> tool_id;          // [toolId]
    bool auto_approve = false;                   // [autoApprove]
};

// The reply: {"id": ...}.
struct PtyCreated {
    std::string id;
};
void to_json(framework::Json& j, const PtyCreated& created);

// Without a persistent name: an in-process terminal (its failures are those of
// spawn_inproc_pty). With one: the tab attaches to that daemon session, creating it when
// needed (the daemon is started when it does not answer), and a worker task of its own serves
// it from then on; failures read "zeph-mux daemon unreachable: <step>: <why>". A terminal whose
// page was replaced while it was being made is closed (a daemon session detached) and fails.
boost::asio::awaitable<Expected<PtyCreated>> create_pty(EventSinkPtr sink, PtyState& state, CreatePtyArgs args);

}  // namespace zeph::pty
