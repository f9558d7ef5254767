// The daemon's state and its live sessions.
//
// DaemonState holds the registry (name -> Session) behind the registry lock, the names being
// created right now, `last_change`, and the daemon-wide store locks. A Session is one live
// session: its pseudo-console, its shell, and the members its threads and relays share.
//
// Lock order, wherever locks nest: the registry lock, then a session's state lock, then one
// member's lock at a time; `ring` before `clients`. A store lock (StoreLocks) is innermost and
// is never taken while any of these is held. No lock is held across a wait for a client.
//
// The members are shared handles made at creation and never replaced, so a thread or relay
// takes the handles it needs once and never holds the state lock while reading output, typing
// or saving. The state lock guards `master` (resizing) and orders kill against update.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ferrule_pty/input_queue.h"
#include "ferrule_pty/pty.h"
#include "mux/daemon/scrollback/store_locks.h"
#include "mux/daemon/session/client_channel.h"
#include "mux/daemon/session/flags.h"
#include "mux/daemon/session/ring.h"
#include "support/expected.h"

namespace zeph::mux {

// The attached clients of a session, in order of registration.
using ClientList = std::vector<ClientSender>;

// What a session's input may hold before relays stop reading their clients' input: a stalled
// program then slows its clients down instead of the daemon's memory growing.
inline constexpr std::size_t SESSION_INPUT_LIMIT = 1'048'576;

// Starts `body` on a detached operating-system thread; fails when the system cannot.
using ThreadStarter = std::function<Expected<void>(std::function<void()> body)>;
Expected<void> start_detached_thread(std::function<void()> body);

struct Session {
    struct Parts {
        std::string name;
        std::string origin;
        std::string platform;
        std::unique_ptr<ferrule::pty::PtyMaster> master;
        std::unique_ptr<ferrule::pty::ByteWriter> writer;
        std::unique_ptr<ferrule::pty::ChildProcess> child;
        std::optional<std::string> cwd;
        std::string title;
        std::optional<std::string> tool_id;
        std::optional<std::string> pending_input;
        bool auto_approve = false;
    };
    explicit Session(Parts parts);
    ~Session();  // ends the writer thread

    const std::string name;      // registry key and store folder name
    const std::string origin;    // "desktop" when the request had none
    const std::string platform;  // the daemon's own system when the request had none
    const std::uint64_t created_at;

    // The state lock.
    std::mutex state;
    // Owned by the record alone: releasing it (with the record) closes the pseudo-console,
    // which ends the output reader. Guarded by `state`.
    std::unique_ptr<ferrule::pty::PtyMaster> master;

    // The size each attached client sent last (its attach's until it sends one), the latest
    // last: a client that leaves gives the session back the size of the latest that stays.
    // Guarded by `state`.
    struct ClientSize {
        std::uint64_t client;
        std::uint16_t rows;
        std::uint16_t cols;
    };
    std::vector<ClientSize> client_sizes;

    // Everything typed into the session, in order; its writer thread drains it.
    const std::shared_ptr<ferrule::pty::InputQueue> writer;
    const std::shared_ptr<Locked<std::unique_ptr<ferrule::pty::ChildProcess>>> child;
    const std::shared_ptr<Locked<ScrollbackRing>> ring;
    const std::shared_ptr<Locked<ClientList>> clients;
    const std::shared_ptr<Flag> stop;    // set by kill
    const std::shared_ptr<Flag> exited;  // set by the output reader when the output has ended
    const std::shared_ptr<Locked<std::optional<std::string>>> cwd;
    const std::shared_ptr<Locked<std::string>> title;
    const std::shared_ptr<Locked<std::optional<std::string>>> tool_id;
    const std::shared_ptr<Locked<std::optional<std::string>>> pending_input;
    const std::shared_ptr<const std::atomic<bool>> auto_approve;
    // A write of meta.json failed (a full disk): the saver writes it whole again from these
    // members at each save until it succeeds. Changed only under the session's store lock.
    const std::shared_ptr<std::atomic<bool>> meta_unsaved;
    // How much of the output (the ring's appended count) scrollback.bin holds: the saver writes
    // nothing an earlier save wrote. Changed only under the session's store lock.
    const std::shared_ptr<std::atomic<std::uint64_t>> saved_through;
};

// Where the sessions' output is read: a task each on `runtime` (the daemon's, whose one thread
// also types the clients' keys, so that a key and its echo wake the same thread), and the store
// writes that output leads to on `blocking`.
struct OutputRuntime {
    boost::asio::any_io_executor runtime;
    boost::asio::any_io_executor blocking;
};

struct DaemonState {
    // The registry lock: held only for lookups, insertion, removal and copying names or
    // handles out, never across I/O.
    std::mutex registry;
    std::unordered_map<std::string, std::shared_ptr<Session>> sessions;
    // Names reserved by a creation in progress, from its name check to its insertion; guarded
    // by `registry`. Lookups of such a name wait on `creation_ended`.
    std::unordered_set<std::string> creating;
    std::condition_variable creation_ended;

    // Unix seconds of the last registration or kill.
    std::atomic<std::uint64_t> last_change{0};

    // Stored sessions that a kill could not delete (a read-only disk): deleted at the next save
    // that can, unless the name went live again meanwhile.
    std::mutex removals_lock;
    std::set<std::string> removals_owed;

    // One lock per session name for every write to the store; shared with the sessions'
    // threads, which may outlive their registry entry.
    const std::shared_ptr<store::StoreLocks> store_locks = std::make_shared<store::StoreLocks>();

    // How creation starts a session's threads (tests put a failing one here).
    ThreadStarter start_thread = start_detached_thread;
    OutputRuntime output;
};

// An empty registry, `last_change` = now.
std::shared_ptr<DaemonState> new_daemon_state(OutputRuntime output);

// The live session of that name, or nothing. A name being created is waited for, so the
// answer is the finished creation's.
std::shared_ptr<Session> find_live_session(DaemonState& state, std::string_view name);

// The names of the live sessions.
std::vector<std::string> snapshot_sessions(DaemonState& state);

// Saves every live session's ring (and a meta.json it still owes) once more, as a stop does.
void save_all_sessions(DaemonState& state);

// Drops closed clients, then counts the rest.
std::size_t attached_client_count(Locked<ClientList>& clients);

// Kill: removes the live session of that name if any (waiting for its creation to end first),
// ends its shell and clients, then deletes its store folder whether or not it was live, and
// sets `last_change`. Nothing of the session is saved after this. A folder that could not be
// deleted fails the kill ("cannot remove the stored session '<name>': ...") and is owed: the
// saves try again until it goes.
Expected<void> terminate_session(DaemonState& state, std::string_view name);

// Kill all: ends every live session as terminate_session does, then deletes every stored
// session, those the list leaves out too. A name that went live meanwhile keeps its folder.
// Fails with the first folder that could not be deleted; every one of them is owed.
Expected<void> terminate_all_sessions(DaemonState& state);

// Deletes the owed folders that can be deleted now; run with each round of saves.
void retry_owed_removals(DaemonState& state);

// A stop: every live session is hung up, then its shell and the members it left are ended as
// a kill ends them, those that ignore the hangup too.
void end_all_sessions(DaemonState& state);

// Update: replaces the given title and tool id of a live session, in memory and in its
// meta.json, so that they outlive the daemon. Absent values stay as they are.
void apply_update(DaemonState& state, Session& session, const std::optional<std::string>& title,
                  const std::optional<std::string>& tool_id);

// What a relay gets when it registers its client.
struct ClientRegistration {
    std::string replay;       // the sanitised ring at the moment of registration
    std::size_t prior_count;  // clients attached before this one
    bool exited;              // the session's output had ended: no live output will follow
};

// Adds a client: copies and sanitises the ring and appends the sender under the ring lock, so
// every chunk reaches the client exactly once (in the replay or through its channel). Logs the
// multi-attach line when others are attached. `exited` is read under the clients lock after
// the sender was added, so an output end in between cannot go unnoticed.
ClientRegistration register_client(Session& session, ClientSender sender);

}  // namespace zeph::mux
