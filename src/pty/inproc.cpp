#include "pty/inproc.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "shell/shell.h"
#include "support/log.h"
#include "support/utf8.h"

namespace zeph::pty {
namespace {

namespace fp = ferrule::pty;

// The terminal's input, in order, drained by the terminal's own writer thread: a write only
// queues, so a terminal that takes nothing never holds up the caller (the window's main loop).
class Input {
public:
    explicit Input(std::unique_ptr<fp::ByteWriter> writer) : writer_(std::move(writer)) {}

    Expected<void> queue(std::string_view data) {
        std::lock_guard lock(mutex_);
        if (failure_) return fail(*failure_);
        if (closed_) return fail(Error::from_os(EPIPE));
        if (pending_ + data.size() > INPROC_INPUT_LIMIT) return fail(ErrorKind::Other, "terminal input buffer full");
        queue_.emplace_back(data);
        pending_ += data.size();
        queued_.notify_one();
        return {};
    }

    // The writer thread's body, until close() or a failed write.
    void drain() {
        std::unique_lock lock(mutex_);
        for (;;) {
            queued_.wait(lock, [&] { return closed_ || !queue_.empty(); });
            if (closed_) break;
            std::string data = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            auto written = writer_->write_all(data);
            if (written) written = writer_->flush();
            lock.lock();
            pending_ -= data.size();
            if (!written) {
                log_errf("[PTY] Write failed: {}", written.error().message);
                failure_ = written.error();
                break;
            }
        }
        queue_.clear();
        pending_ = 0;
    }

    // Ends the writer once its write under way returns (the terminal's release wakes it).
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        queued_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::string> queue_;
    std::size_t pending_ = 0;  // bytes queued or in the write under way
    bool closed_ = false;
    std::optional<Error> failure_;
    std::unique_ptr<fp::ByteWriter> writer_;
};

class InprocPtySession final : public PtySession {
public:
    InprocPtySession(std::unique_ptr<fp::PtyMaster> master, std::shared_ptr<Input> input)
        : master_(std::move(master)), input_(std::move(input)) {}
    ~InprocPtySession() override { close(); }

    Expected<void> write(std::string_view data) override { return input_->queue(data); }

    Expected<void> resize(std::uint16_t rows, std::uint16_t cols) override {
        std::lock_guard lock(mutex_);
        if (!master_) return fail(ErrorKind::NotFound, "Session not found");
        return master_->resize(fp::PtySize{rows, cols, 0, 0});
    }

    void close() override {
        std::unique_ptr<fp::PtyMaster> master;
        {
            std::lock_guard lock(mutex_);
            master = std::move(master_);
        }
        input_->close();
        // The master is the terminal's last holder: releasing it hangs the shell up and wakes
        // a write under way.
        master.reset();
    }

private:
    std::mutex mutex_;
    std::unique_ptr<fp::PtyMaster> master_;
    const std::shared_ptr<Input> input_;
};

bool is_folder(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

}  // namespace

Expected<std::string> spawn_inproc_pty(const EventSinkPtr& sink, PtyState& state, const std::string& id,
                                       std::uint16_t rows, std::uint16_t cols,
                                       const std::optional<std::string>& cwd) {
    auto backend = fp::new_pty_backend();
    auto pair = backend->open_pty(fp::PtySize{rows, cols, 0, 0});
    if (!pair) return fail(pair.error());

    const std::string shell = shell::resolve_shell();
    log_outf("[PTY] Using shell: {}", shell);
    fp::PtyCommand command = fp::command_new(shell);
    if (cwd && is_folder(*cwd)) {
        log_outf("[PTY] Setting cwd: {}", *cwd);
        command.set_cwd(*cwd);
    }

    auto child = pair->slave->spawn(std::move(command));
    if (!child) {
        log_errf("[PTY] Failed to spawn shell: {}", child.error().message);
        return fail(child.error());
    }
    // The shell runs on and is reaped when it ends; we keep no handle to it.
    child->reset();
    log_out("[PTY] Shell spawned successfully");

    auto reader = pair->master->reader();
    if (!reader) return fail(reader.error());
    auto writer = pair->master->writer();
    if (!writer) return fail(writer.error());

    auto input = std::make_shared<Input>(std::move(*writer));
    auto session = std::make_shared<InprocPtySession>(std::move(pair->master), input);
    auto events = std::make_shared<TerminalEvents>(sink);
    if (auto r = state.insert(id, session, events); !r) return fail(r.error());
    // The terminal now lives through the table alone.
    pair->slave.reset();

    try {
        std::thread([input] { input->drain(); }).detach();
        std::thread(inproc_reader_loop, EventSinkPtr(events), id, std::move(*reader)).detach();
    } catch (const std::system_error& e) {
        // A terminal nobody reads or writes would stall its shell: close it. Its entry stays, like that of
        // a terminal whose shell has ended, until close_pty.
        session->close();
        return fail(ErrorKind::Other, std::string("failed to start the terminal's threads: ") + e.what());
    }
    return id;
}

void inproc_reader_loop(const EventSinkPtr& sink, const std::string& id, std::unique_ptr<fp::ByteReader> reader) {
    log_outf("[PTY] Reader thread started for session {}", id);
    const std::string data_event = pty_data_event(id);
    char buffer[4096];
    Utf8StreamDecoder decoder;
    for (;;) {
        auto n = reader->read(buffer);
        if (!n) {
            log_errf("[PTY] Reader error for {}: {}", id, n.error().message);
            break;
        }
        if (*n == 0) {
            log_outf("[PTY] Reader got 0 bytes (EOF) for {}", id);
            break;
        }
        std::string text = decoder.decode(std::string_view(buffer, *n));
        if (!text.empty()) sink->emit(data_event, std::move(text));
    }
    sink->emit(pty_exit_event(id), nullptr);
}

}  // namespace zeph::pty
