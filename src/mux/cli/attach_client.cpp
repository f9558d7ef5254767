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
#include "mux/cli/screen_modes.h"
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
        detached_ = written && type == FrameType::Detach;
        return written;
    }

    // A Detach went out: the end of the stream that follows is the daemon's answer to it.
    bool detached() {
        std::lock_guard lock(mutex_);
        return detached_;
    }

private:
    Connection& connection_;
    std::mutex mutex_;
    bool ended_ = false;
    bool detached_ = false;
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

// Keys become Input frames; the detach keys a Detach frame, which ends the input side. Gives
// false once the input side is over (its end, a detach, a failed write).
bool forward_keys(FrameWriter& writer, DetachKeys& keys) {
    std::array<char, STDIN_READ_MAX> buffer;
    auto n = read_console_input(buffer);
    if (!n) return n.error().kind == ErrorKind::WouldBlock;
    if (*n == 0) return false;
    auto step = keys.feed(std::string_view(buffer.data(), *n));
    if (step.detach) {
        if (!step.forward.empty()) writer.write(FrameType::Input, step.forward);
        writer.write(FrameType::Detach, {});
        return false;
    }
    return step.forward.empty() || writer.write(FrameType::Input, step.forward);
}

// Both directions on one thread, which sleeps in one wait for the keys and the session's output:
// a key and its echo wake the same thread, as in any relay client.
// Frames are read in large blocks and every Output payload of a block goes to standard output
// in one gathered write: a burst of small frames costs one read and one write, not three system
// calls each. Ends with the output side; gives true when the daemon said that the session exited.
bool relay_both_ways(Connection& connection, FrameWriter& writer, ScreenModes& modes) {
    DetachKeys keys;
    FrameReader reader(256 * 1024);
    std::vector<std::string_view> pieces;
    const auto show = [&] {
        if (pieces.empty()) return;
        for (auto piece : pieces) modes.feed(piece);
        write_stdout(pieces);
    };
    bool keys_open = true;
    for (;;) {
        auto woke = wait_for_reading(connection, keys_open);
        if (!woke) return false;
        if (woke->connection) {
            if (!reader.read_now(connection)) return false;
            pieces.clear();
            for (;;) {
                auto frame = reader.next();
                if (!frame) {
                    show();
                    return false;  // a frame over the limit ends the output side like a closed stream
                }
                if (!*frame) break;
                if ((*frame)->type == FrameType::Output) pieces.push_back((*frame)->text());
                if ((*frame)->type == FrameType::Exited) {
                    show();
                    return true;
                }
            }
            show();
        }
        if (woke->input && keys_open) keys_open = forward_keys(writer, keys);
    }
}

}  // namespace

void write_detached_line(std::string_view name) { write_stderr(fmt::format("\r\n[detached from '{}']\r\n", name)); }

Expected<void> attachment_ended(AttachEnd end, std::string_view name) {
    if (end != AttachEnd::Lost) {
        write_detached_line(name);
        return {};
    }
    write_stderr("\r\n");
    return fail(ErrorKind::UnexpectedEof, fmt::format("the daemon ended while attached to '{}'", escape_controls(name)));
}

asio::awaitable<AttachEnd> attach_relay(Connection& connection) {
    FrameWriter writer(connection);
    StopFlag stop;
    ScreenModes modes;
    std::thread watcher(console_size_watcher, std::ref(writer), std::ref(stop));
    // The attachment is all that this verb's runtime has to do, so the relay runs on the runtime's
    // own thread and holds it to the end: were it waiting in the runtime's reactor meanwhile, every
    // frame that arrives would wake it for nothing.
    const bool exited = relay_both_ways(connection, writer, modes);
    stop.set();
    watcher.join();
    // Whatever the session's program switched on in this terminal goes with the session.
    write_stdout(modes.reset());
    if (exited) write_stderr("\r\n[session exited]\n");
    if (exited) co_return AttachEnd::Exited;
    co_return writer.detached() ? AttachEnd::Detached : AttachEnd::Lost;
}

asio::awaitable<Expected<void>> connect_attach(std::string name, std::optional<std::string> cwd,
                                               std::optional<std::string> tool_id, std::optional<std::string> title, bool create,
                                               bool auto_approve) {
    const ConsoleSize size = console_size().value_or(DEFAULT_CONSOLE_SIZE);
    ZEPH_CO_TRY(auto connection, co_await open_conversation(std::string(CLI_CLIENT_NAME)));

    if (create) {
        CreatePayload request(name, std::move(cwd), size.rows, size.cols, true);
        request.title = std::move(title);
        request.tool_id = std::move(tool_id);
        request.auto_approve = auto_approve;
        ZEPH_CO_CHECK(co_await write_message(connection, FrameType::Create, request));
    } else {
        const AttachPayload request(name, size.rows, size.cols);
        ZEPH_CO_CHECK(co_await write_message(connection, FrameType::Attach, request));
    }

    // Without raw mode the attachment goes on in the console's current modes.
    auto raw = enable_raw_console();
    ZEPH_CO_TRY(auto reply, co_await read_reply(connection));
    if (reply.type != FrameType::Ok) co_return fail(refusal(reply));

    const AttachEnd end = co_await attach_relay(connection);
    co_return attachment_ended(end, name);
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
