#include "pty/inproc.h"

#include <filesystem>
#include <system_error>
#include <thread>

#include "ferrule_pty/input_queue.h"
#include "shell/shell.h"
#include "support/log.h"
#include "support/utf8.h"

namespace zeph::pty {
namespace {

namespace fp = ferrule::pty;

class InprocPtySession final : public PtySession {
public:
    InprocPtySession(std::unique_ptr<fp::PtyMaster> master, std::shared_ptr<fp::InputQueue> input)
        : master_(std::move(master)), input_(std::move(input)) {}
    ~InprocPtySession() override { close(); }

    // Only queues: a terminal that takes nothing never holds up the caller (the main loop).
    Expected<void> write(std::string_view data) override { return input_->push(data, TERMINAL_INPUT_LIMIT); }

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
    const std::shared_ptr<fp::InputQueue> input_;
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

    auto input = std::make_shared<fp::InputQueue>(std::move(*writer));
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
