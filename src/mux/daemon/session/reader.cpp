#include "mux/daemon/session/reader.h"

#include <algorithm>
#include <array>

#include "mux/daemon/scrollback/replay.h"
#include "mux/daemon/scrollback/store.h"
#include "mux/daemon/session/approval.h"
#include "mux/daemon/session/osc7.h"
#include "support/log.h"

namespace zeph::mux {
namespace {

constexpr std::size_t READ_SIZE = 4096;

// The shell reported `folder`: into meta.json unless it is there already. Without a meta.json
// (its first write failed) the saver's next write of it brings the folder along.
void store_folder(const ReaderHandles& h, const std::string& folder) {
    auto held = h.store_locks->lock(h.name);
    if (h.stop->is_set()) return;
    auto meta = store::load_meta(h.name);
    if (!meta) {
        h.meta_unsaved->store(true);
        return;
    }
    if (meta->cwd == folder) return;
    meta->cwd = folder;
    if (!store::write_meta(held, *meta)) h.meta_unsaved->store(true);
}

store::ScrollbackMeta current_meta(const SaverHandles& h) {
    store::ScrollbackMeta meta;
    meta.name = h.name;
    meta.cwd = h.cwd->get();
    meta.created_at = static_cast<std::int64_t>(h.created_at);
    meta.last_updated = static_cast<std::int64_t>(store::now_unix_secs());
    meta.title = h.title->get();
    meta.tool_id = h.tool_id->get();
    meta.origin = h.origin;
    meta.platform = h.platform;
    return meta;
}

}  // namespace

ReaderHandles reader_handles(const Session& session, std::unique_ptr<ferrule::pty::ByteReader> output,
                             std::shared_ptr<store::StoreLocks> store_locks) {
    return ReaderHandles{.name = session.name,
                         .meta_unsaved = session.meta_unsaved,
                         .output = std::move(output),
                         .auto_approve = session.auto_approve,
                         .writer = session.writer,
                         .ring = session.ring,
                         .clients = session.clients,
                         .cwd = session.cwd,
                         .exited = session.exited,
                         .stop = session.stop,
                         .store_locks = std::move(store_locks)};
}

SaverHandles saver_handles(const Session& session, std::shared_ptr<store::StoreLocks> store_locks) {
    return SaverHandles{.name = session.name,
                        .ring = session.ring,
                        .stop = session.stop,
                        .exited = session.exited,
                        .store_locks = std::move(store_locks),
                        .meta_unsaved = session.meta_unsaved,
                        .origin = session.origin,
                        .platform = session.platform,
                        .created_at = session.created_at,
                        .cwd = session.cwd,
                        .title = session.title,
                        .tool_id = session.tool_id};
}

void save_session(const SaverHandles& h) {
    std::string copy;
    {
        std::lock_guard lock(h.ring->mutex);
        copy = h.ring->value.copy();
    }
    if (copy.empty() && !h.meta_unsaved->load()) return;
    auto held = h.store_locks->lock(h.name);
    if (h.stop->is_set()) return;
    // Before the scrollback, which needs the folder that this may make again.
    if (h.meta_unsaved->load()) h.meta_unsaved->store(!store::store_session_meta(held, current_meta(h)));
    if (!copy.empty()) store::write_scrollback(held, copy);
}

std::string resync_chunk(const ScrollbackRing& ring) {
    return "\x1b"
           "c" +
           store::sanitize_replay(ring.copy());
}

void prune_clients(ClientList& clients) {
    std::erase_if(clients, [](const ClientSender& sender) { return sender.is_closed(); });
}

void broadcast_output(ClientList& clients, std::string_view chunk, const ScrollbackRing& ring) {
    // Made at most once per chunk, however many clients overflow on it.
    std::optional<std::string> resync;
    auto make_resync = [&] {
        if (!resync) resync = resync_chunk(ring);
        return *resync;
    };
    std::erase_if(clients, [&](ClientSender& sender) { return sender.send(chunk, make_resync) == ClientSender::Sent::Gone; });
}

void session_reader(ReaderHandles h) {
    std::array<char, READ_SIZE> buffer{};
    ApprovalWatch approval;
    std::optional<std::string> last_folder;
    for (;;) {
        auto n = h.output->read(buffer);
        if (!n || *n == 0) break;
        const std::string_view chunk(buffer.data(), *n);

        if (h.auto_approve->load()) {
            if (auto keys = approval.step(chunk)) {
                auto started = start_detached_thread(
                    [keys = std::string(*keys), writer = h.writer] { send_keys_delayed(keys, writer); });
                if (!started) log_errf("[auto-approve] cannot start the typing thread: {}", started.error().message);
            }
        }
        {
            std::lock_guard ring_lock(h.ring->mutex);
            h.ring->value.append(chunk);
            std::lock_guard clients_lock(h.clients->mutex);
            broadcast_output(h.clients->value, chunk, h.ring->value);
        }
        if (auto folder = scan_osc7(chunk); folder && folder != last_folder) {
            last_folder = folder;
            h.cwd->set(*folder);
            store_folder(h, *folder);
        }
    }
    h.exited->set();
    ClientList dropped;
    {
        std::lock_guard lock(h.clients->mutex);
        dropped.swap(h.clients->value);
    }
    dropped.clear();
    log_outf("[daemon] session '{}' reader exited", h.name);
}

void scrollback_persister(SaverHandles h) {
    for (;;) {
        h.stop->wait_for(SCROLLBACK_SAVE_PERIOD);
        save_session(h);
        if (h.stop->is_set() || (h.exited->is_set() && !h.meta_unsaved->load())) break;
    }
    save_session(h);
}

}  // namespace zeph::mux
