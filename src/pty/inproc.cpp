#include "pty/inproc.h"

#include <condition_variable>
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
    InprocPtySession(std::unique_ptr<fp::PtyMaster> master, std::shared_ptr<fp::InputQueue> input,
                     std::shared_ptr<OutputFlow> flow)
        : master_(std::move(master)), input_(std::move(input)), flow_(std::move(flow)) {}
    ~InprocPtySession() override { close(); }

    // Only queues: a terminal that takes nothing never holds up the caller (the main loop).
    Expected<void> write(std::string_view data) override { return input_->push(data, TERMINAL_INPUT_LIMIT); }

    Expected<void> resize(std::uint16_t rows, std::uint16_t cols) override {
        std::lock_guard lock(mutex_);
        if (!master_) return fail(ErrorKind::NotFound, "Session not found");
        return master_->resize(fp::PtySize{rows, cols, 0, 0});
    }

    void acknowledge(std::size_t chars) override { flow_->acknowledged(chars); }

    void close() override {
        // A reader held up by the page reads on to the end.
        flow_->close();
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
    std::shared_ptr<OutputFlow> flow_;
};

// Output read and not yet sent, between the reader and the thread that sends it once a tick.
// The reader goes on while the page catches up, up to READ_AHEAD bytes, so that the next
// output is at hand when the page acknowledges; what is sent stays within the flow's bound.
class GatheredOutput {
public:
    static constexpr std::size_t READ_AHEAD = std::size_t{1} << 20;

    void add(std::string text) {
        std::lock_guard lock(mutex_);
        text_ += text;
        changed_.notify_all();
    }
    // Blocks while READ_AHEAD bytes wait to be sent.
    void wait_room() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return text_.size() < READ_AHEAD; });
    }
    void end() {
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }
    // Sends what gathers, no sooner than a tick after the last event and no more than the flow
    // lets through, then the exit.
    void send_loop(framework::EventSink& sink, const std::string& id, OutputFlow& flow) {
        const std::string data_event = pty_data_event(id);
        auto next = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return !text_.empty() || ended_; });
            lock.unlock();
            std::this_thread::sleep_until(next);
            flow.wait_open();
            lock.lock();
            std::string text = take(flow.room());
            const bool ended = ended_ && text_.empty();
            changed_.notify_all();
            lock.unlock();
            if (!text.empty()) {
                // Counted before it can reach the page, so that no acknowledgement comes first.
                flow.sent(page_length(text));
                sink.emit(data_event, std::move(text));
            }
            if (ended) {
                sink.emit(pty_exit_event(id), nullptr);
                return;
            }
            next = std::chrono::steady_clock::now() + OUTPUT_TICK;
            lock.lock();
        }
    }

private:
    // The first `limit` bytes, and the rest of a character they cut: the page counts no more
    // units than bytes, so at most `limit` and that character's.
    std::string take(std::size_t limit) {
        std::size_t cut = std::min(limit, text_.size());
        while (cut < text_.size() && (static_cast<unsigned char>(text_[cut]) & 0xC0) == 0x80) ++cut;
        if (cut == text_.size()) return std::exchange(text_, {});
        std::string text = text_.substr(0, cut);
        text_.erase(0, cut);
        return text;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    bool ended_ = false;
};

bool is_folder(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

}  // namespace

Expected<std::string> spawn_inproc_pty(const EventSinkPtr& sink, PtyState& state, const std::string& id, std::uint16_t rows,
                                       std::uint16_t cols, const std::optional<std::string>& cwd,
                                       std::optional<std::uint64_t> page) {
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
    auto flow = std::make_shared<OutputFlow>();
    auto session = std::make_shared<InprocPtySession>(std::move(pair->master), input, flow);
    auto events = std::make_shared<TerminalEvents>(sink);
    if (auto r = state.insert(id, session, events, page); !r) return fail(r.error());
    // The terminal now lives through the table alone.
    pair->slave.reset();

    try {
        std::thread([input] { input->drain(); }).detach();
        std::thread(inproc_reader_loop, EventSinkPtr(events), id, std::move(*reader), std::move(flow)).detach();
    } catch (const std::system_error& e) {
        // A terminal nobody reads or writes would stall its shell: close it. Its entry stays, like that of
        // a terminal whose shell has ended, until close_pty.
        session->close();
        return fail(ErrorKind::Other, std::string("failed to start the terminal's threads: ") + e.what());
    }
    return id;
}

void inproc_reader_loop(const EventSinkPtr& sink, const std::string& id, std::unique_ptr<fp::ByteReader> reader,
                        std::shared_ptr<OutputFlow> flow) {
    log_outf("[PTY] Reader thread started for session {}", id);
    GatheredOutput gathered;
    std::thread sender;
    try {
        sender = std::thread([&] { gathered.send_loop(*sink, id, *flow); });
    } catch (const std::system_error& e) {
        log_errf("[PTY] Failed to start the output thread for {}: {}", id, e.what());
        sink->emit(pty_exit_event(id), nullptr);
        return;
    }
    char buffer[4096];
    Utf8StreamDecoder decoder;
    for (;;) {
        gathered.wait_room();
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
        if (!text.empty()) gathered.add(std::move(text));
    }
    gathered.end();
    sender.join();
}

}  // namespace zeph::pty
