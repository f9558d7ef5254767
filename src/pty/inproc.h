// In-process terminals: a shell in a pseudo-terminal of the desktop program itself, its output
// streamed as "pty-data-<id>" events (at most one per tick) by a reader thread of its own,
// "pty-exit-<id>" at the end.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ferrule_pty/pty.h"
#include "pty/flow.h"
#include "pty/pty_state.h"

namespace zeph::pty {

// Starts the shell in a new terminal of `rows` x `cols` in `cwd` (when it names a folder),
// stores it in the table under `id` (replacing a terminal already there) and starts its reader.
// Gives the id. With `page`, a terminal whose page has gone meanwhile is closed instead.
Expected<std::string> spawn_inproc_pty(const EventSinkPtr& sink, PtyState& state, const std::string& id, std::uint16_t rows,
                                       std::uint16_t cols, const std::optional<std::string>& cwd,
                                       std::optional<std::uint64_t> page = std::nullopt);

// The body of a terminal's reader thread: reads up to 4096 bytes at a time, except while `flow`
// is paused (the program then waits as under any terminal), and sends what it read as at most
// one "pty-data-<id>" event per OUTPUT_TICK, whole characters only; then "pty-exit-<id>" when
// the output ends or fails.
void inproc_reader_loop(const EventSinkPtr& sink, const std::string& id, std::unique_ptr<ferrule::pty::ByteReader> reader,
                        std::shared_ptr<OutputFlow> flow);

}  // namespace zeph::pty
