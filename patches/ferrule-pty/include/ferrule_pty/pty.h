// Pseudo-terminals and the processes started in them. Callers see only these interfaces; the
// host system's implementation is behind new_pty_backend().
//
// A terminal lives while its master or its slave is held. The slave starts processes; the master
// resizes the terminal, hands out readers (any number, each on its own descriptor) and the one
// writer. When both master and slave are released the terminal hangs up: its session gets
// SIGHUP, and every reader and writer, even one blocked at that moment, returns at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ferrule_pty/command.h"
#include "support/expected.h"

namespace ferrule::pty {

struct PtySize {
    std::uint16_t rows = 24;
    std::uint16_t cols = 80;
    std::uint16_t pixel_width = 0;
    std::uint16_t pixel_height = 0;

    bool operator==(const PtySize&) const = default;
};

// The terminal's output. A read blocks until bytes come, and gives 0 at the end of data: when
// every process has let go of the terminal (after all of its output was delivered) or when the
// terminal was released.
class ByteReader {
public:
    virtual ~ByteReader() = default;
    virtual zeph::Expected<std::size_t> read(std::span<char> buffer) = 0;

    // For a caller that waits in an event loop of its own rather than in read(): the system's
    // handles to watch, the output's (readable when bytes or the end came; reads on it never
    // wait) and the release signal's (readable once the terminal was released, and for good).
    // They belong to the terminal: a caller that keeps one past the reader takes a copy.
    struct WaitHandles {
        std::intptr_t output = -1;
        std::intptr_t released = -1;
    };
    virtual WaitHandles wait_handles() const = 0;
};

// The terminal's input. A write blocks while the terminal takes nothing, and fails once the
// terminal is released.
class ByteWriter {
public:
    virtual ~ByteWriter() = default;
    virtual zeph::Expected<std::size_t> write(std::string_view data) = 0;
    virtual zeph::Expected<void> flush() = 0;

    // What the terminal takes of `data` right now, without waiting: 0 when it takes nothing now
    // (a writer that cannot tell always gives 0, and callers then wait in write()). Fails once
    // the terminal is released. Needs no flush.
    virtual zeph::Expected<std::size_t> try_write(std::string_view data);

    // Writes every byte or fails ("failed to write whole buffer" when a write takes nothing).
    zeph::Expected<void> write_all(std::string_view data);
};

// How a process ended: its exit code, or the signal that ended it (the code is then 128 + the
// signal, as shells report it).
struct ExitStatus {
    std::uint32_t code = 0;
    int signal = 0;

    bool success() const { return code == 0 && signal == 0; }
    bool operator==(const ExitStatus&) const = default;
};

// Ends a started process. `kill` ends the whole session of the process: the process and every
// process that shares its session, background jobs included. Once the process has been reaped its
// pid and session id may belong to anyone, so from then on only the members found while it lived
// (each checked again by its start time) and the processes they started are signalled.
class ProcessKiller {
public:
    virtual ~ProcessKiller() = default;
    virtual std::string debug_text() const = 0;
    virtual zeph::Expected<void> kill() = 0;
    virtual std::unique_ptr<ProcessKiller> duplicate() const = 0;
};

// A started process. It is reaped when it ends whether or not anyone waits for it, and
// releasing this object neither ends nor forgets it.
class ChildProcess : public ProcessKiller {
public:
    // Nothing while it runs.
    virtual std::optional<ExitStatus> poll_exit() = 0;
    // Blocks until it has ended.
    virtual zeph::Expected<ExitStatus> wait_exit() = 0;
    virtual std::optional<std::uint32_t> pid() const = 0;
    // The system's handle of the process (its pid here).
    virtual std::intptr_t handle() const = 0;
};

class PtyMaster {
public:
    virtual ~PtyMaster() = default;
    // Fails with "failed to resize console to {cols}x{rows}: ..."; the stored size stays.
    virtual zeph::Expected<void> resize(PtySize size) = 0;
    virtual PtySize current_size() const = 0;
    // A new reader of the one output stream: each byte goes to whichever reader reads it first.
    virtual zeph::Expected<std::unique_ptr<ByteReader>> reader() = 0;
    // The input writer the first time; "writer already taken" every later time.
    virtual zeph::Expected<std::unique_ptr<ByteWriter>> writer() = 0;
};

class PtySlave {
public:
    virtual ~PtySlave() = default;
    // Starts the command in a new session whose controlling terminal is this one, on standard
    // input, output and error, with no other descriptor open, default signals, and TERM set to
    // "xterm-256color" when the command's environment has none.
    virtual zeph::Expected<std::unique_ptr<ChildProcess>> spawn(PtyCommand command) = 0;
};

struct PtyPair {
    std::unique_ptr<PtySlave> slave;
    std::unique_ptr<PtyMaster> master;
};

class PtyBackend {
public:
    virtual ~PtyBackend() = default;
    virtual zeph::Expected<PtyPair> open_pty(PtySize size) = 0;
};

std::unique_ptr<PtyBackend> new_pty_backend();

}  // namespace ferrule::pty
