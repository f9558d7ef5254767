#include "mux/cli/attach_client.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "mux/cli/console.h"
#include "mux/cli/detach_keys.h"
#include "mux/client/client.h"
#include "mux/protocol/frame.h"
#include "mux/protocol/payload.h"

namespace zeph::mux::cli {
namespace {

namespace asio = boost::asio;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// What the console threads hand to the input task.
struct AttachEvent {
    enum class Kind { Input, Resize, Detach };
    Kind kind = Kind::Input;
    std::string bytes;
    ConsoleSize size;

    static AttachEvent input(std::string b) {
        AttachEvent e;
        e.bytes = std::move(b);
        return e;
    }
    static AttachEvent resize(ConsoleSize s) {
        AttachEvent e;
        e.kind = Kind::Resize;
        e.size = s;
        return e;
    }
    static AttachEvent detach() {
        AttachEvent e;
        e.kind = Kind::Detach;
        return e;
    }
};

// An unbounded queue that plain threads send into and one task on the runtime receives from,
// with the stop notice beside it. Wake-ups are posted to the runtime, so the timer that the
// receiver waits on is only ever touched there.
class EventQueue : public std::enable_shared_from_this<EventQueue> {
public:
    explicit EventQueue(const asio::any_io_executor& executor) : executor_(executor), signal_(executor) {
        signal_.expires_at(asio::steady_timer::time_point::max());
    }

    // From any thread; false once the receiver is gone.
    bool send(AttachEvent event) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            events_.push_back(std::move(event));
        }
        wake();
        return true;
    }

    // From any thread; the receiver ends at its next look, also when it is busy writing.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        wake();
    }

    // The next event, or nothing once stopped.
    asio::awaitable<std::optional<AttachEvent>> next() {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (stopped_) co_return std::nullopt;
                if (!events_.empty()) {
                    AttachEvent event = std::move(events_.front());
                    events_.pop_front();
                    co_return event;
                }
            }
            co_await signal_.async_wait(use_tuple);
            signal_.expires_at(asio::steady_timer::time_point::max());
        }
    }

    // The receiver is gone: later sends fail.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        events_.clear();
    }

private:
    void wake() {
        asio::post(executor_, [self = shared_from_this()] { self->signal_.cancel(); });
    }

    asio::any_io_executor executor_;
    asio::steady_timer signal_;
    std::mutex mutex_;
    std::deque<AttachEvent> events_;
    bool stopped_ = false;
    bool closed_ = false;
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

void stdin_reader(std::shared_ptr<EventQueue> events, ConsoleInput& input, StopFlag& stop) {
    DetachKeys keys;
    std::array<char, STDIN_READ_MAX> buffer;
    for (;;) {
        if (stop.is_set()) return;
        auto n = input.read(buffer);
        if (!n || *n == 0) return;
        auto step = keys.feed(std::string_view(buffer.data(), *n));
        if (step.detach) {
            if (!step.forward.empty()) events->send(AttachEvent::input(std::move(step.forward)));
            events->send(AttachEvent::detach());
            return;
        }
        if (!step.forward.empty() && !events->send(AttachEvent::input(std::move(step.forward)))) return;
    }
}

void console_size_watcher(std::shared_ptr<EventQueue> events, StopFlag& stop) {
    std::optional<ConsoleSize> last;
    for (;;) {
        if (stop.is_set()) return;
        auto size = console_size();
        if (size && size != last) {
            if (!events->send(AttachEvent::resize(*size))) return;
            last = size;
        }
        if (stop.wait_for(SIZE_POLL_INTERVAL)) return;
    }
}

// Reads frames in large blocks and passes every Output payload of a block to standard output
// in one gathered write: a burst of small frames costs one read and one write, not three
// system calls each.
asio::awaitable<void> output_task(Connection& connection) {
    std::vector<std::uint8_t> buffer(256 * 1024);
    std::size_t have = 0;
    std::vector<std::string_view> pieces;
    for (;;) {
        std::size_t start = 0;
        bool ended = false;
        bool exited = false;
        pieces.clear();
        while (have - start >= FRAME_HEADER_LEN) {
            std::span<const std::uint8_t, FRAME_HEADER_LEN> header(buffer.data() + start, FRAME_HEADER_LEN);
            auto length = decode_frame_length(header);
            if (!length) {
                ended = true;  // a frame over the limit ends the output side like a closed stream
                break;
            }
            const std::size_t whole = FRAME_HEADER_LEN + *length;
            if (have - start < whole) {
                if (whole > buffer.size()) buffer.resize(whole);
                break;
            }
            const auto type = static_cast<FrameType>(buffer[start]);
            if (type == FrameType::Output) {
                pieces.emplace_back(reinterpret_cast<const char*>(buffer.data() + start + FRAME_HEADER_LEN), *length);
            } else if (type == FrameType::Exited) {
                exited = true;
                break;
            }
            start += whole;
        }
        if (!pieces.empty()) write_stdout(pieces);
        if (exited) {
            write_stderr("\r\n[session exited]\n");
            co_return;
        }
        if (ended) co_return;
        if (start > 0) {
            std::memmove(buffer.data(), buffer.data() + start, have - start);
            have -= start;
        }
        auto [ec, n] = co_await connection.async_read_some(asio::buffer(buffer.data() + have, buffer.size() - have),
                                                           use_tuple);
        if (ec || n == 0) co_return;
        have += n;
    }
}

asio::awaitable<void> input_task(Connection& connection, EventQueue& events) {
    for (;;) {
        auto event = co_await events.next();
        if (!event) break;
        if (event->kind == AttachEvent::Kind::Input) {
            if (!co_await write_frame(connection, FrameType::Input, as_bytes(event->bytes))) break;
        } else if (event->kind == AttachEvent::Kind::Resize) {
            const ResizePayload resize(event->size.rows, event->size.cols);
            co_await write_message(connection, FrameType::Resize, resize);
        } else {
            co_await write_empty(connection, FrameType::Detach);
            break;
        }
    }
    events.close();
}

}  // namespace

void write_detached_line(std::string_view name) { write_stderr(fmt::format("\r\n[detached from '{}']\n", name)); }

asio::awaitable<void> attach_relay(Connection& connection) {
    using namespace asio::experimental::awaitable_operators;
    auto events = std::make_shared<EventQueue>(co_await asio::this_coro::executor);
    StopFlag stop;
    auto input = ConsoleInput::open();
    std::thread reader;
    if (input) reader = std::thread(stdin_reader, events, std::ref(*input), std::ref(stop));
    std::thread watcher(console_size_watcher, events, std::ref(stop));

    auto output_side = [&]() -> asio::awaitable<void> {
        co_await output_task(connection);
        events->stop();
        stop.set();
        if (input) input->stop();
    };
    co_await (output_side() && input_task(connection, *events));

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
    write_stdout(fmt::format("Created '{}' (detached). Attach with: zeph-mux attach {}\n", name, name));
    co_return Expected<void>();
}

}  // namespace zeph::mux::cli
