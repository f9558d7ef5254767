#include "mux/cli/attach_client.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "mux/cli/console.h"
#include "mux/cli/detach_keys.h"
#include "mux/cli/listing.h"
#include "mux/client/client.h"
#include "mux/protocol/frame.h"
#include "mux/protocol/payload.h"

namespace zeph::mux::cli {
namespace {

namespace asio = boost::asio;

// Frames from the console threads straight onto the connection: a key costs one wake-up of
// the reading thread and one write, never a hop through the runtime. Whole frames under one
// lock, so that a key and a size change never interleave.
class FrameWriter {
public:
    explicit FrameWriter(Connection& connection) : connection_(connection) {}

    // False once a write has failed; nothing is written after that, nor after a Detach.
    bool write(FrameType type, std::string_view payload) {
        auto encoded = encode_frame(type, as_bytes(payload));
        if (!encoded) return false;
        std::lock_guard lock(mutex_);
        if (ended_) return false;
        const bool written = bool(write_all_blocking(connection_, *encoded));
        ended_ = !written || type == FrameType::Detach;
        return written;
    }

private:
    Connection& connection_;
    std::mutex mutex_;
    bool ended_ = false;
};

// The stop flag of the console threads, with a wait that it cuts short.
class StopFlag {
public:
    void set() {
        {
            std::lock_guard lock(mutex_);
            set_ = true;
        }
        cv_.notify_all();
    }
    bool is_set() {
        std::lock_guard lock(mutex_);
        return set_;
    }
    // True when the flag was set before the time was up.
    bool wait_for(std::chrono::milliseconds time) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, time, [&] { return set_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
};

// Keys become Input frames; the detach keys a Detach frame, which ends the input side.
void stdin_reader(FrameWriter& writer, ConsoleInput& input, StopFlag& stop) {
    DetachKeys keys;
    std::array<char, STDIN_READ_MAX> buffer;
    for (;;) {
        if (stop.is_set()) return;
        auto n = input.read(buffer);
        if (!n || *n == 0) return;
        auto step = keys.feed(std::string_view(buffer.data(), *n));
        if (step.detach) {
            if (!step.forward.empty()) writer.write(FrameType::Input, step.forward);
            writer.write(FrameType::Detach, {});
            return;
        }
        if (!step.forward.empty() && !writer.write(FrameType::Input, step.forward)) return;
    }
}

// Polls the console's size and sends it when it changed (the first size always).
void console_size_watcher(FrameWriter& writer, StopFlag& stop) {
    std::optional<ConsoleSize> last;
    for (;;) {
        if (stop.is_set()) return;
        auto size = console_size();
        if (size && size != last) {
            last = size;
            if (auto json = encode_payload(ResizePayload(size->rows, size->cols)))
                writer.write(FrameType::Resize, *json);  // a failed size change is not the end
        }
        if (stop.wait_for(SIZE_POLL_INTERVAL)) return;
    }
}

// Reads frames in large blocks and passes every Output payload of a block to standard output
// in one gathered write: a burst of small frames costs one read and one write, not three
// system calls each.
asio::awaitable<void> output_task(Connection& connection) {
    FrameReader reader(256 * 1024);
    std::vector<std::string_view> pieces;
    for (;;) {
        pieces.clear();
        bool exited = false;
        for (;;) {
            auto frame = reader.next();
            if (!frame) {
                if (!pieces.empty()) write_stdout(pieces);
                co_return;  // a frame over the limit ends the output side like a closed stream
            }
            if (!*frame) break;
            if ((*frame)->type == FrameType::Output) pieces.push_back((*frame)->text());
            if ((*frame)->type == FrameType::Exited) {
                exited = true;
                break;
            }
        }
        if (!pieces.empty()) write_stdout(pieces);
        if (exited) {
            write_stderr("\r\n[session exited]\n");
            co_return;
        }
        if (!co_await reader.read(connection)) co_return;
    }
}

}  // namespace

void write_detached_line(std::string_view name) { write_stderr(fmt::format("\r\n[detached from '{}']\r\n", name)); }

asio::awaitable<void> attach_relay(Connection& connection) {
    FrameWriter writer(connection);
    StopFlag stop;
    auto input = ConsoleInput::open();
    std::thread reader;
    if (input) reader = std::thread(stdin_reader, std::ref(writer), std::ref(*input), std::ref(stop));
    std::thread watcher(console_size_watcher, std::ref(writer), std::ref(stop));

    co_await output_task(connection);

    stop.set();
    if (input) input->stop();
    if (reader.joinable()) reader.join();
    watcher.join();
}

asio::awaitable<Expected<void>> connect_attach(std::string name, std::optional<std::string> cwd,
                                               std::optional<std::string> tool_id, std::optional<std::string> title,
                                               bool create, bool auto_approve) {
    const ConsoleSize size = console_size().value_or(DEFAULT_CONSOLE_SIZE);
    auto connection = co_await open_conversation(std::string(CLI_CLIENT_NAME));
    if (!connection) co_return fail(std::move(connection).error());

    Expected<void> sent;
    if (create) {
        CreatePayload request(name, std::move(cwd), size.rows, size.cols, true);
        request.title = std::move(title);
        request.tool_id = std::move(tool_id);
        request.auto_approve = auto_approve;
        sent = co_await write_message(*connection, FrameType::Create, request);
    } else {
        const AttachPayload request(name, size.rows, size.cols);
        sent = co_await write_message(*connection, FrameType::Attach, request);
    }
    if (!sent) co_return fail(std::move(sent).error());

    // Without raw mode the attachment goes on in the console's current modes.
    auto raw = enable_raw_console();
    auto reply = co_await read_frame(*connection);
    if (!reply) co_return fail(std::move(reply).error());
    if (reply->type != FrameType::Ok) co_return fail(refusal(*reply));

    co_await attach_relay(*connection);
    write_detached_line(name);
    co_return Expected<void>();
}

asio::awaitable<Expected<void>> create_session(std::string name, std::optional<std::string> cwd,
                                               std::optional<std::string> tool_id, std::optional<std::string> title,
                                               bool detached, bool auto_approve) {
    if (!detached)
        co_return co_await connect_attach(std::move(name), std::move(cwd), std::move(tool_id), std::move(title), true,
                                          auto_approve);
    const ConsoleSize size = console_size().value_or(DEFAULT_CONSOLE_SIZE);
    CreatePayload request(name, std::move(cwd), size.rows, size.cols, false);
    request.title = std::move(title);
    request.tool_id = std::move(tool_id);
    request.auto_approve = auto_approve;
    if (auto created = co_await create_detached(std::move(request), std::string(CLI_CLIENT_NAME)); !created)
        co_return fail(std::move(created).error());
    const std::string shown = escape_controls(name);
    write_stdout(fmt::format("Created '{}' (detached). Attach with: zeph-mux attach {}\n", shown, shown));
    co_return Expected<void>();
}

}  // namespace zeph::mux::cli
