// Session creation: a shell in a new pseudo-console, its store folder, its registry entry, its
// output task on the daemon's runtime and its threads (saver, input writer); and the one-time
// typing of a new session's pending input.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mux/daemon/session/session.h"
#include "support/expected.h"

namespace zeph::mux {

// What creation takes from a create request (its `attach` is the caller's business).
struct SpawnRequest {
    std::string name;
    std::optional<std::string> cwd;
    std::uint16_t rows = 24;
    std::uint16_t cols = 80;
    std::optional<std::string> title;
    std::optional<std::string> tool_id;
    std::optional<std::string> origin;
    std::optional<std::string> platform;
    bool auto_approve = false;

    SpawnRequest() = default;
    SpawnRequest(std::string session_name, std::optional<std::string> working_dir, std::uint16_t rows_, std::uint16_t cols_)
        : name(std::move(session_name)), cwd(std::move(working_dir)), rows(rows_), cols(cols_) {}
};

// For a known tool ("claude", "codex", "copilot", "gemini", exactly) its name and a carriage
// return; nothing for any other.
std::optional<std::string> pending_input_for(const std::optional<std::string>& tool_id);

// Creates and registers a session. Fails with AlreadyExists "session '<name>' already exists"
// when that name is live (a creation of the same name in progress is waited for first), or
// with the underlying error's text when the pseudo-console, the shell, its input or output (or
// the runtime's watch of it), or one of the session's threads cannot be had; a failed creation
// leaves nothing behind (no entry, no store folder, no thread or task, the shell ended).
Expected<std::shared_ptr<Session>> spawn_session(DaemonState& state, const SpawnRequest& request);

// Takes the session's pending input out (so it is typed at most once) and types it on a new
// thread after 250 ms, unless the session is killed first. Fails only when the thread cannot
// be started (said on standard error; the input is then lost).
Expected<void> deliver_pending_input(Session& session);

// The typing thread's body.
void write_pending_input(std::string text, std::shared_ptr<Flag> stop, std::shared_ptr<ferrule::pty::InputQueue> writer);

}  // namespace zeph::mux
