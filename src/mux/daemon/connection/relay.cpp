#include "mux/daemon/connection/relay.h"

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "mux/daemon/session/spawn.h"
#include "mux/protocol/frame.h"
#include "support/log.h"

namespace zeph::mux {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// The other side of the live phase has ended and this one was told to stop.
awaitable<bool> stopping() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

// A client's size change. The program in the session learns of it from the terminal (SIGWINCH)
// and redraws; nothing is typed into its input.
void resize_for_client(Session& session, std::uint16_t rows, std::uint16_t cols) {
    std::lock_guard lock(session.state);
    if (!session.master) return;
    const auto now = session.master->current_size();
    if (now.rows == rows && now.cols == cols) return;
    (void)session.master->resize(ferrule::pty::PtySize{rows, cols, 0, 0});
}

// What one frame of the client does. Input is written whole before the next frame is taken, so
// keystrokes keep their order; the terminal nearly always takes it at once, and only what it
// does not take waits on the blocking pool. Gives false when the client has detached.
awaitable<bool> serve_frame(const FrameReader::View& frame, Session& session, BlockingExecutor& blocking) {
    switch (frame.type) {
        case FrameType::Input:
            if (auto rest = session.writer->type_now(frame.text())) {
                auto type = [writer = session.writer, rest = std::move(*rest)]() mutable { (void)rest.finish(); };
                co_await run_blocking(blocking, std::move(type));
                if (co_await stopping()) co_return false;
            }
            co_return true;
        case FrameType::Resize:
            if (auto size = decode_payload<ResizePayload>(frame.payload)) resize_for_client(session, size->rows, size->cols);
            co_return true;
        case FrameType::Detach:
            co_return false;
        default:
            co_return true;  // nothing else means anything during a relay
    }
}

// The client's frames, one after another, until it detaches or its side fails. Frames are read
// in blocks and served on the thread that read them, with no hop through the runtime's queue.
awaitable<void> client_loop(Connection& connection, Session& session, BlockingExecutor blocking) {
    FrameReader reader;
    for (;;) {
        auto frame = reader.next();
        if (!frame) co_return;
        if (!*frame) {
            if (!co_await reader.read(connection)) co_return;
            continue;
        }
        if (!co_await serve_frame(**frame, session, blocking)) co_return;
    }
}

// Output frames of `chunk` straight onto the connection, as far as it takes them now.
std::optional<std::string> write_output_now(Connection& connection, std::string_view chunk) {
    const std::string_view pieces[] = {chunk};
    const SplitFrames frames(FrameType::Output, pieces, MAX_OUTPUT_FRAME_LEN);
    auto written = write_now(connection, frames.buffers());
    if (!written || *written == 0) return std::nullopt;
    return frames.after(*written);
}

// The session's live output to the client. While the client keeps up, the session's reader
// writes it directly (see ClientReceiver::write_directly); this task writes what queued up
// meanwhile: per wake-up everything queued (up to a batch), in as few frames as fit, in one
// write. Ends when the channel is closed and drained, or a write fails.
awaitable<void> relay_output_task(Connection& connection, ClientReceiver& receiver) {
    std::vector<std::string> batch;
    std::vector<std::string_view> pieces;
    receiver.write_directly([&connection](std::string_view chunk) { return write_output_now(connection, chunk); });
    while (co_await receiver.wait()) {
        const std::string unsent = receiver.take_unsent();
        if (!unsent.empty()) {
            auto [ec, n] = co_await asio::async_write(connection, asio::buffer(unsent), asio::as_tuple(asio::use_awaitable));
            if (ec || co_await stopping()) co_return;
        }
        batch.clear();
        receiver.take_queued(batch, RELAY_BATCH_BYTES);
        pieces.assign(batch.begin(), batch.end());
        auto written = co_await write_split_frames(connection, FrameType::Output, pieces, MAX_OUTPUT_FRAME_LEN);
        if (!written || co_await stopping()) co_return;
        receiver.written();
    }
}

}  // namespace

awaitable<Expected<void>> write_output(Connection& connection, std::string_view bytes) {
    const std::string_view pieces[] = {bytes};
    co_return co_await write_split_frames(connection, FrameType::Output, pieces, MAX_OUTPUT_FRAME_LEN);
}

awaitable<Expected<void>> relay(Connection& connection, std::shared_ptr<Session> session, bool resized,
                                BlockingExecutor blocking) {
    auto channel = ClientChannel::make(co_await asio::this_coro::executor);
    std::optional<ClientReceiver> receiver(std::move(channel.receiver));
    auto registration = register_client(*session, std::move(channel.sender));
    // Output that has ended, or a kill, before the client was registered: nothing will feed or
    // close its channel, so the relay ends after the replay.
    const bool over_already = registration.exited || session->stop->is_set();
    if (registration.prior_count == 0 && !over_already) (void)deliver_pending_input(*session);

    if (auto w = co_await write_empty(connection, FrameType::Ok); !w) co_return w;
    if (auto w = co_await write_output(connection, registration.replay); !w) co_return w;
    std::string().swap(registration.replay);
    if (resized) {
        if (auto w = co_await write_frame(connection, FrameType::Output, as_bytes(CLEAR_SCREEN)); !w) co_return w;
    }

    bool client_gone = false;
    if (!over_already) {
        auto ended = co_await (client_loop(connection, *session, blocking) || relay_output_task(connection, *receiver));
        client_gone = ended.index() == 0;
        if (!client_gone) log_out("[daemon] relay ended, stopping reader loop");
    }
    receiver.reset();  // closes this client's channel
    bool session_over;
    {
        std::lock_guard lock(session->state);
        session_over = session->exited->is_set() || session->stop->is_set();
        (void)attached_client_count(*session->clients);
    }
    if (session_over && !client_gone) {
        const ExitPayload exited(EXIT_REASON_EXITED);
        (void)co_await write_message(connection, FrameType::Exited, exited);
    }
    co_return Expected<void>();
}

}  // namespace zeph::mux
