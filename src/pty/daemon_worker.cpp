#include "pty/daemon_worker.h"

#include <algorithm>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "mux/client/client.h"
#include "mux/protocol/frame.h"
#include "support/log.h"
#include "support/utf8.h"

namespace zeph::pty {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using mux::FrameType;

static_assert(GIVE_UP_NOTICE.size() == 51);

// Every piece of output goes out counted, the count first: no acknowledgement can precede it.
void send_output(framework::EventSink& sink, const std::string& event, std::string text, OutputFlow& flow) {
    flow.sent(page_length(text));
    sink.emit(event, std::move(text));
}

// Output decoded since the last event. Only an unfinished character at the end of a frame
// waits for the next one; ill-formed bytes become U+FFFD and hold nothing back.
class PendingOutput {
public:
    PendingOutput(const EventSinkPtr& sink, const std::string& id, OutputFlow& flow)
        : sink_(sink), event_(pty_data_event(id)), flow_(flow) {}
    // Output dropped with a broken connection never reaches the page: it owes nothing for it.
    ~PendingOutput() { flow_.acknowledged(page_length(text_)); }

    // Counted as it is read, so that the reading stops within a frame of the watermark.
    void add(std::string_view bytes) {
        std::string text = decoder_.decode(bytes);
        flow_.sent(page_length(text));
        text_ += text;
    }
    void flush() {
        if (text_.empty()) return;
        sink_->emit(event_, std::exchange(text_, {}));
    }

private:
    const EventSinkPtr& sink_;
    std::string event_;
    OutputFlow& flow_;
    std::string text_;
    Utf8StreamDecoder decoder_;
};

// The daemon's side: output into `pending`; Exited ends the run cleanly after the last output.
// A frame stays whole however the other sides interleave with its reading.
asio::awaitable<bool> read_side(mux::Connection& connection, PendingOutput& pending, const EventSinkPtr& sink,
                                const std::string& id, OutputFlow& flow, asio::steady_timer& resume) {
    for (;;) {
        while (flow.paused()) {
            // Cancelled when the page catches up; the expiry only guards against a lost wake-up.
            resume.expires_after(std::chrono::milliseconds(250));
            (void)co_await resume.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        auto frame = co_await mux::read_frame(connection);
        if (!frame) co_return false;
        if (frame->type == FrameType::Output) {
            pending.add(frame->text());
        } else if (frame->type == FrameType::Exited) {
            pending.flush();
            sink->emit(pty_exit_event(id), nullptr);
            co_return true;
        }
    }
}

// One event per tick at most; late ticks are skipped, not made up.
asio::awaitable<bool> tick_side(PendingOutput& pending) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        pending.flush();
        next += OUTPUT_TICK;
        const auto now = std::chrono::steady_clock::now();
        if (next <= now) next += ((now - next) / OUTPUT_TICK + 1) * OUTPUT_TICK;
        timer.expires_at(next);
        auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return false;
    }
}

// The tab's side: its commands as frames, in the order sent.
asio::awaitable<bool> command_side(mux::Connection& connection, CommandReceiver& commands, TermSize& size) {
    for (;;) {
        auto command = co_await commands.receive();
        if (!command) co_return true;  // the tab's entry left the table
        switch (command->kind) {
            case DaemonCommand::Kind::Input:
                if (!co_await mux::write_frame(connection, FrameType::Input, mux::as_bytes(command->bytes))) co_return false;
                break;
            case DaemonCommand::Kind::Resize: {
                size = TermSize{command->rows, command->cols};
                const mux::ResizePayload resize(command->rows, command->cols);
                (void)co_await mux::write_message(connection, FrameType::Resize, resize);
                break;
            }
            case DaemonCommand::Kind::Close: (void)co_await mux::write_empty(connection, FrameType::Detach); co_return true;
        }
    }
}

}  // namespace

std::string reconnect_notice(std::uint32_t n) {
    return fmt::format("\r\n\x1b[33m[reconnecting ({}/{})...]\x1b[0m\r\n", n, MAX_REATTACH_ATTEMPTS);
}

std::chrono::milliseconds reattach_delay(std::uint32_t n) {
    return std::chrono::milliseconds(500) * (1u << std::min<std::uint32_t>(n - 1, 4));
}

Expected<void> DaemonPtySession::write(std::string_view data) {
    std::lock_guard lock(mutex_);
    if (sender_.queued_input() + data.size() > TERMINAL_INPUT_LIMIT) return fail(ErrorKind::Other, "terminal input buffer full");
    if (!sender_.send(DaemonCommand::input(std::string(data)))) return fail(ErrorKind::Other, "daemon worker channel closed");
    return {};
}

Expected<void> DaemonPtySession::resize(std::uint16_t rows, std::uint16_t cols) {
    std::lock_guard lock(mutex_);
    (void)sender_.send(DaemonCommand::resize(rows, cols));
    return {};
}

void DaemonPtySession::close() {
    std::lock_guard lock(mutex_);
    (void)sender_.send(DaemonCommand::close());
    sender_.close();
}

asio::awaitable<bool> daemon_worker(const EventSinkPtr& sink, const std::string& id, mux::Connection& connection,
                                    CommandReceiver& commands, TermSize& size, OutputFlow& flow, asio::steady_timer& resume) {
    PendingOutput pending(sink, id, flow);
    // The first side to end ends the run; the others are cancelled. Pending output of an
    // unclean end is dropped: the replay of the re-attach brings it back.
    auto ended = co_await (read_side(connection, pending, sink, id, flow, resume) || tick_side(pending) ||
                           command_side(connection, commands, size));
    const bool clean = std::visit([](bool c) { return c; }, ended);
    log_outf("[pty] daemon worker exited for id={} clean={}", id, clean);
    boost::system::error_code ignored;
    connection.close(ignored);
    co_return clean;
}

asio::awaitable<void> daemon_reattach_loop(EventSinkPtr sink, std::string id, std::string name, mux::Connection connection,
                                           CommandReceiver commands, std::uint16_t rows, std::uint16_t cols,
                                           std::shared_ptr<OutputFlow> flow) {
    const std::string data_event = pty_data_event(id);
    TermSize size{rows, cols};
    const auto executor = co_await asio::this_coro::executor;
    asio::steady_timer sleep(executor);
    // Woken on this task's strand, whichever thread the acknowledgement came on.
    auto resume = std::make_shared<asio::steady_timer>(executor);
    flow->on_open([executor, weak = std::weak_ptr<asio::steady_timer>(resume)] {
        asio::post(executor, [weak] {
            if (auto timer = weak.lock()) timer->cancel();
        });
    });
    // Nothing may post to this strand once the task is gone, however it ends.
    struct Unhook {
        OutputFlow& flow;
        ~Unhook() { flow.on_open(nullptr); }
    } unhook{*flow};
    mux::Connection current = std::move(connection);
    while (!co_await daemon_worker(sink, id, current, commands, size, *flow, *resume)) {
        // The connection broke: attempts until one is accepted, or the end.
        std::uint32_t attempt = 0;
        for (;;) {
            if (commands.closed()) {
                log_outf("[pty] tab closed, stopping reattach for id={}", id);
                co_return;
            }
            if (++attempt > MAX_REATTACH_ATTEMPTS) {
                // Writes fail from the moment the last word is out, not when this frame goes.
                { CommandReceiver released = std::move(commands); }
                send_output(*sink, data_event, std::string(GIVE_UP_NOTICE), *flow);
                co_return;
            }
            send_output(*sink, data_event, reconnect_notice(attempt), *flow);
            sleep.expires_after(reattach_delay(attempt));
            (void)co_await sleep.async_wait(asio::as_tuple(asio::use_awaitable));
            if (commands.closed()) co_return;

            auto reached = co_await mux::ensure_daemon();
            if (!reached) {
                log_outf("[pty] reattach attempt {} failed (ensure_daemon): {}", attempt, reached.error().message);
                continue;
            }
            if (auto hello = co_await mux::hello_handshake(*reached, std::string(mux::DESKTOP_CLIENT_NAME)); !hello) {
                log_outf("[pty] reattach attempt {} failed (hello): {}", attempt, hello.error().message);
                continue;
            }
            const mux::AttachPayload attach(name, size.rows, size.cols);
            if (auto w = co_await mux::write_message(*reached, FrameType::Attach, attach); !w) {
                log_outf("[pty] reattach attempt {} failed (write): {}", attempt, w.error().message);
                continue;
            }
            auto reply = co_await mux::read_frame(*reached);
            if (!reply) continue;
            if (reply->type == FrameType::Error) {
                auto err = mux::decode_payload<mux::ErrPayload>(reply->payload);
                const std::string reason = err ? err->msg : std::string("reattach failed");
                log_outf("[pty] reattach attempt {} rejected: {}", attempt, reason);
                // A session that is gone ends the tab; retrying cannot bring it back.
                if (reason == mux::no_session_message(name)) {
                    sink->emit(pty_exit_event(id), nullptr);
                    co_return;
                }
                continue;
            }
            if (reply->type != FrameType::Ok) continue;
            log_outf("[pty] reattached to session '{}'", name);
            send_output(*sink, data_event, std::string(REATTACH_CLEAR), *flow);
            current = std::move(*reached);
            break;
        }
    }
}

}  // namespace zeph::pty
