// What reads and keeps a session's output: the output task on the daemon's runtime, the only
// reader of the pseudo-console, which feeds automatic approval, the ring, the attached clients
// and the working folder; and the scrollback saver, a thread that copies the ring into the store
// every 3 s when it holds output not saved yet.
//
// Store writes follow the store's lock protocol: each takes the session name's store lock,
// tests `stop` while holding it, and only then reads or writes, so a killed session writes
// nothing more, not even into the folder of a new session of the same name.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "ferrule_pty/pty.h"
#include "mux/daemon/scrollback/store_locks.h"
#include "mux/daemon/session/session.h"

namespace zeph::mux {

inline constexpr std::chrono::milliseconds SCROLLBACK_SAVE_PERIOD{3000};

struct ReaderHandles {
    std::string name;
    std::shared_ptr<std::atomic<bool>> meta_unsaved;
    std::unique_ptr<ferrule::pty::ByteReader> output;
    std::shared_ptr<const std::atomic<bool>> auto_approve;
    std::shared_ptr<ferrule::pty::InputQueue> writer;
    std::shared_ptr<Locked<ScrollbackRing>> ring;
    std::shared_ptr<Locked<ClientList>> clients;
    std::shared_ptr<Locked<std::optional<std::string>>> cwd;
    std::shared_ptr<Flag> exited;
    std::shared_ptr<Flag> stop;
    std::shared_ptr<store::StoreLocks> store_locks;
};

struct SaverHandles {
    std::string name;
    std::shared_ptr<Locked<ScrollbackRing>> ring;
    std::shared_ptr<Flag> stop;
    std::shared_ptr<Flag> exited;
    std::shared_ptr<store::StoreLocks> store_locks;
    // What a meta.json written again is made of.
    std::shared_ptr<std::atomic<bool>> meta_unsaved;
    std::shared_ptr<std::atomic<std::uint64_t>> saved_through;
    std::string origin;
    std::string platform;
    std::uint64_t created_at = 0;
    std::shared_ptr<Locked<std::optional<std::string>>> cwd;
    std::shared_ptr<Locked<std::string>> title;
    std::shared_ptr<Locked<std::optional<std::string>>> tool_id;
};

// The handles a session's threads take from its record.
ReaderHandles reader_handles(const Session& session, std::unique_ptr<ferrule::pty::ByteReader> output,
                             std::shared_ptr<store::StoreLocks> store_locks);
SaverHandles saver_handles(const Session& session, std::shared_ptr<store::StoreLocks> store_locks);

// The session's output as the runtime watches it: the pseudo-console's output and release
// descriptors, on the executor of the session's output task. Fails with the system's error when
// the runtime cannot watch them.
struct OutputWatch;
Expected<std::shared_ptr<OutputWatch>> watch_output(const ferrule::pty::ByteReader& output,
                                                    const boost::asio::any_io_executor& runtime);

// Starts the output task on the watch's executor, which must be the runtime's one thread: it
// reads up to 4,096 bytes at a time until the output ends or the terminal is released, then sets
// `exited`, drops every client (their channels close once drained) and logs "[daemon] session
// '<name>' reader exited". It waits for nothing but the output: a folder report is written to
// the store on `blocking`, one after another.
void start_output_task(ReaderHandles handles, std::shared_ptr<OutputWatch> watch, const boost::asio::any_io_executor& blocking);

// One save: meta.json written whole when an earlier write of it failed, then the ring when it
// holds output that no save has written yet (so a quiet session's files, and its
// `last_updated`, stay as they are). Nothing after a kill.
void save_session(const SaverHandles& handles);

// Thread body: every 3 s `save_session`; after `stop`, or `exited` with nothing owed to
// meta.json, saves once more and ends. A kill wakes it at once, and then nothing is saved.
void scrollback_persister(SaverHandles handles);

// Sends a copy of `chunk` to every client, dropping those whose receiving end is gone. A client
// whose queue overflows gets the resynchronising chunk of `ring` (which already holds `chunk`)
// in place of everything it had queued. The caller holds the ring and clients locks.
void broadcast_output(ClientList& clients, std::string_view chunk, const ScrollbackRing& ring);

// Drops the clients whose receiving end is gone; the others keep their order.
void prune_clients(ClientList& clients);

// What replaces an overflowing client's queue: a terminal reset (ESC c), then the sanitised
// ring.
std::string resync_chunk(const ScrollbackRing& ring);

}  // namespace zeph::mux
