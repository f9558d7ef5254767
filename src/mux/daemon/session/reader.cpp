#include "mux/daemon/session/reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <span>

#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "mux/daemon/scrollback/replay.h"
#include "mux/daemon/scrollback/store.h"
#include "mux/daemon/session/approval.h"
#include "mux/daemon/session/osc7.h"
#include "support/log.h"

namespace zeph::mux {
namespace {

constexpr std::size_t READ_SIZE = 4096;

// Where a folder report is stored: what store_folder needs of the reader's handles, copied onto
// the pool for blocking work.
struct FolderStore {
    std::string name;
    std::shared_ptr<store::StoreLocks> store_locks;
    std::shared_ptr<Flag> stop;
    std::shared_ptr<std::atomic<bool>> meta_unsaved;
};

// The shell reported `folder`: into meta.json unless it is there already. Without a meta.json
// (its first write failed) the saver's next write of it brings the folder along.
void store_folder(const FolderStore& h, const std::string& folder) {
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
                        .saved_through = session.saved_through,
                        .origin = session.origin,
                        .platform = session.platform,
                        .created_at = session.created_at,
                        .cwd = session.cwd,
                        .title = session.title,
                        .tool_id = session.tool_id};
}

void save_session(const SaverHandles& h) {
    std::string copy;
    std::uint64_t through = 0;
    {
        std::lock_guard lock(h.ring->mutex);
        through = h.ring->value.appended();
        if (through > h.saved_through->load()) copy = h.ring->value.copy();
    }
    if (copy.empty() && !h.meta_unsaved->load()) return;
    auto held = h.store_locks->lock(h.name);
    if (h.stop->is_set()) return;
    // Before the scrollback, which needs the folder that this may make again.
    if (h.meta_unsaved->load()) h.meta_unsaved->store(!store::store_session_meta(held, current_meta(h)));
    // Another save may have written newer output meanwhile; this copy would take it back.
    if (copy.empty() || through <= h.saved_through->load()) return;
    if (store::write_scrollback(held, copy)) h.saved_through->store(through);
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

namespace asio = boost::asio;

namespace {

// What a descriptor whose reads never wait (the terminal's output) holds now: 0 when nothing.
// Its end, and any error, fail.
Expected<std::size_t> read_ready(int fd, std::span<char> out) {
    for (;;) {
        const ssize_t n = ::read(fd, out.data(), out.size());
        if (n > 0) return static_cast<std::size_t>(n);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::size_t{0};
        return fail(n == 0 ? Error(ErrorKind::UnexpectedEof, "early eof") : Error::from_os(errno));
    }
}

}  // namespace

// Used on the output task's executor only. The descriptors are the terminal's, which closes them:
// they are let go of, never closed, here (a copy each would cost a session two more descriptors).
struct OutputWatch {
    explicit OutputWatch(const asio::any_io_executor& runtime) : output(runtime), released(runtime) {}
    OutputWatch(const OutputWatch&) = delete;
    OutputWatch& operator=(const OutputWatch&) = delete;

    asio::posix::stream_descriptor output;
    asio::posix::stream_descriptor released;
    bool release_seen = false;

    ~OutputWatch() { let_go(); }
    void let_go() {
        (void)output.release();
        (void)released.release();
    }
};

Expected<std::shared_ptr<OutputWatch>> watch_output(const ferrule::pty::ByteReader& output,
                                                    const asio::any_io_executor& runtime) {
    const auto handles = output.wait_handles();
    auto watch = std::make_shared<OutputWatch>(runtime);
    boost::system::error_code ec;
    watch->output.assign(static_cast<int>(handles.output), ec);
    if (!ec) watch->released.assign(static_cast<int>(handles.released), ec);
    if (ec) return fail(Error::from_os(ec.value()));
    return watch;
}

namespace {

// The output task: each step is started by the completion of the one before, as plain handlers
// on the runtime, as every echo of a key passes here (a coroutine's frame and resumption per read
// cost about as much as our own work on it).
//
// A read that came back short emptied the terminal: the next step waits until it is readable
// (the wait also sees what came in meanwhile), then reads. A full read lets the runtime's other
// work in first, then reads again.
class OutputTask : public std::enable_shared_from_this<OutputTask> {
public:
    OutputTask(ReaderHandles h, std::shared_ptr<OutputWatch> watch, const asio::any_io_executor& blocking)
        : h_(std::move(h)),
          watch_(std::move(watch)),
          folders_{h_.name, h_.store_locks, h_.stop, h_.meta_unsaved},
          store_writes_(asio::make_strand(blocking)) {}

    void start() {
        // A release stops the wait under way, and any later read.
        watch_->released.async_wait(asio::posix::descriptor_base::wait_read, [watch = watch_](boost::system::error_code waited) {
            if (waited) return;
            watch->release_seen = true;
            boost::system::error_code ignored;
            watch->output.cancel(ignored);
        });
        read();
    }

private:
    void read() {
        if (watch_->release_seen) return end();
        // The output's end is an error too (EIO, once every process has let go of the terminal).
        auto got = read_ready(watch_->output.native_handle(), buffer_);
        if (!got) return end();
        if (*got > 0) take(std::string_view(buffer_.data(), *got));
        if (*got == buffer_.size()) {
            asio::post(watch_->output.get_executor(), [self = shared_from_this()] { self->read(); });
            return;
        }
        watch_->output.async_wait(asio::posix::descriptor_base::wait_read,
                                  [self = shared_from_this()](boost::system::error_code waited) {
                                      if (waited) return self->end();
                                      self->read();
                                  });
    }

    void take(std::string_view chunk) {
        if (h_.auto_approve->load()) {
            if (auto keys = approval_.step(chunk)) {
                auto started = start_detached_thread(
                    [keys = std::string(*keys), writer = h_.writer] { send_keys_delayed(keys, writer); });
                if (!started) log_errf("[auto-approve] cannot start the typing thread: {}", started.error().message);
            }
        }
        {
            std::lock_guard ring_lock(h_.ring->mutex);
            h_.ring->value.append(chunk);
            std::lock_guard clients_lock(h_.clients->mutex);
            broadcast_output(h_.clients->value, chunk, h_.ring->value);
        }
        if (auto folder = scan_osc7(chunk); folder && folder != last_folder_) {
            last_folder_ = folder;
            h_.cwd->set(*folder);
            // Into the store one after another, off the runtime.
            asio::post(store_writes_, [folders = folders_, folder = *folder] { store_folder(folders, folder); });
        }
    }

    void end() {
        watch_->let_go();  // before the reader that holds the terminal open goes with this task
        h_.exited->set();
        ClientList dropped;
        {
            std::lock_guard lock(h_.clients->mutex);
            dropped.swap(h_.clients->value);
        }
        dropped.clear();
        log_outf("[daemon] session '{}' reader exited", h_.name);
    }

    ReaderHandles h_;
    std::shared_ptr<OutputWatch> watch_;
    const FolderStore folders_;
    asio::strand<asio::any_io_executor> store_writes_;
    ApprovalWatch approval_;
    std::optional<std::string> last_folder_;
    std::array<char, READ_SIZE> buffer_{};
};

}  // namespace

void start_output_task(ReaderHandles handles, std::shared_ptr<OutputWatch> watch, const asio::any_io_executor& blocking) {
    const auto runtime = watch->output.get_executor();
    asio::post(runtime, [task = std::make_shared<OutputTask>(std::move(handles), std::move(watch), blocking)] { task->start(); });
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
