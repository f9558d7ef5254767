#include "mux/daemon/connection/relay.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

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

std::atomic<std::uint64_t> next_client{1};

// The session takes that size unless it has it. Under the state lock.
void resize_locked(Session& session, std::uint16_t rows, std::uint16_t cols) {
    if (!session.master) return;
    const auto now = session.master->current_size();
    if (now.rows == rows && now.cols == cols) return;
    (void)session.master->resize(ferrule::pty::PtySize{rows, cols, 0, 0});
}

// The client's latest size, moved to the end. Under the state lock.
void note_size(Session& session, std::uint64_t client, std::uint16_t rows, std::uint16_t cols) {
    std::erase_if(session.client_sizes, [&](const Session::ClientSize& size) { return size.client == client; });
    session.client_sizes.push_back({client, rows, cols});
}

// A client's size change. The program in the session learns of it from the terminal (SIGWINCH)
// and redraws; nothing is typed into its input. No size (0) or a size past the limit is
// ignored like a Resize that does not decode.
void resize_for_client(Session& session, std::uint64_t client, std::uint16_t rows, std::uint16_t cols) {
    if (!usable_terminal_size(rows, cols)) return;
    std::lock_guard lock(session.state);
    note_size(session, client, rows, cols);
    resize_locked(session, rows, cols);
}

// A client left: the session takes the size sent last by a client that stays.
void give_back_size(Session& session, std::uint64_t client) {
    std::lock_guard lock(session.state);
    std::erase_if(session.client_sizes, [&](const Session::ClientSize& size) { return size.client == client; });
    if (session.client_sizes.empty()) return;
    const auto latest = session.client_sizes.back();
    resize_locked(session, latest.rows, latest.cols);
}

// How often a relay whose session has a full input looks again.
constexpr std::chrono::milliseconds INPUT_ROOM_POLL{10};

// Waits until the session's input has room again; false when the relay was told to stop.
awaitable<bool> input_room(Session& session) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (session.writer->pending() >= SESSION_INPUT_LIMIT) {
        timer.expires_after(INPUT_ROOM_POLL);
        auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (ec || co_await stopping()) co_return false;
    }
    co_return true;
}

// What one frame of the client does. Gives false when the client has detached.
bool serve_frame(const FrameReader::View& frame, Session& session, std::uint64_t client) {
    switch (frame.type) {
        case FrameType::Resize:
            if (auto size = decode_payload<ResizePayload>(frame.payload))
                resize_for_client(session, client, size->rows, size->cols);
            return true;
        case FrameType::Detach: return false;
        default: return true;  // nothing else means anything during a relay
    }
}

// The client's frames, one after another, until it detaches or its side fails. Frames are read
// in blocks and served on the thread that read them, with no hop through the runtime's queue.
// Input is streamed: its bytes go into the session's input in the order they came, as they
// come and as far as it has room, and never wait for the terminal. While the session's input is
// full the client's socket is not read, so a stalled program slows its clients down, and the
// daemon holds no more than a block of each client's input, however long its frames.
// The reader outlives one loop, so a loop that was stopped can be taken up again; `over` is set
// once the client's side has ended (Detach, its end, a frame over the limit), after which the
// socket is not read again.
awaitable<void> client_loop(Connection& connection, Session& session, FrameReader& reader, std::uint64_t client, bool& over) {
    while (!over) {
        auto frame = reader.next();
        if (!frame) break;
        if (!*frame) {
            // Read here, not through the reader's own read: two coroutine frames fewer for each key.
            const auto room = reader.room();
            auto [ec, n] = co_await connection.async_read_some(asio::buffer(room.data(), room.size()),
                                                               asio::as_tuple(asio::use_awaitable));
            // A read that was stopped is no end of the client; its end may come at the same time.
            if (ec == asio::error::operation_aborted) co_return;
            if (ec || n == 0) break;
            reader.took(n);
            continue;
        }
        const auto& view = **frame;
        if (view.type != FrameType::Input) {
            if (!serve_frame(view, session, client)) break;
            continue;
        }
        // Input that cannot be written (the session's terminal is gone) is dropped.
        const auto taken = session.writer->push_some(view.text(), SESSION_INPUT_LIMIT);
        if (taken && *taken < view.payload.size()) {
            reader.put_back(view.payload.size() - *taken);
            if (!co_await input_room(session)) co_return;
        }
    }
    over = true;
}

// Output frames of `chunk` straight onto the connection, as far as it takes them now.
std::optional<std::string> write_output_now(Connection& connection, std::string_view chunk) {
    const std::string_view pieces[] = {chunk};
    const SplitFrames frames(FrameType::Output, pieces, MAX_OUTPUT_FRAME_LEN);
    auto written = write_now(connection, frames.buffers());
    if (!written || *written == 0) return std::nullopt;
    return frames.after(*written);
}

// Every write of the relay goes out as the connection takes it, and a write that must wait for
// room leaves no watch behind (write_all_now): a watch left on the socket would wake the runtime
// each time the client reads an echo.
awaitable<Expected<void>> send_frame(Connection& connection, FrameType type, std::string_view payload) {
    auto encoded = encode_frame(type, as_bytes(payload));
    if (!encoded) co_return fail(std::move(encoded).error());
    const asio::const_buffer buffer(encoded->data(), encoded->size());
    co_return co_await write_all_now(connection, std::span(&buffer, 1));
}

// `pieces`, taken as one run of bytes, as Output frames of at most MAX_OUTPUT_FRAME_LEN bytes.
awaitable<Expected<void>> send_output(Connection& connection, std::span<const std::string_view> pieces) {
    const SplitFrames frames(FrameType::Output, pieces, MAX_OUTPUT_FRAME_LEN);
    co_return co_await write_all_now(connection, frames.buffers());
}

// The session's live output to the client. While the client keeps up, the session's reader
// writes it directly (see ClientReceiver::write_directly); this task writes what queued up
// meanwhile: per wake-up everything queued (up to a batch), in as few frames as fit, in one
// write. Ends when the channel is closed and drained (true), or a write fails (false).
awaitable<bool> relay_output_task(Connection& connection, ClientReceiver& receiver) {
    std::vector<std::string> batch;
    std::vector<std::string_view> pieces;
    receiver.write_directly([&connection](std::string_view chunk) { return write_output_now(connection, chunk); });
    while (co_await receiver.wait()) {
        const std::string unsent = receiver.take_unsent();
        if (!unsent.empty()) {
            const asio::const_buffer rest(unsent.data(), unsent.size());
            auto written = co_await write_all_now(connection, std::span(&rest, 1));
            if (!written || co_await stopping()) co_return false;
        }
        batch.clear();
        receiver.take_queued(batch, RELAY_BATCH_BYTES);
        pieces.assign(batch.begin(), batch.end());
        auto written = co_await send_output(connection, pieces);
        if (!written || co_await stopping()) co_return false;
        receiver.written();
    }
    co_return true;
}

}  // namespace

awaitable<Expected<void>> write_output(Connection& connection, std::string_view bytes) {
    const std::string_view pieces[] = {bytes};
    co_return co_await send_output(connection, pieces);
}

awaitable<Expected<void>> relay(Connection& connection, std::shared_ptr<Session> session, bool resized, std::uint16_t rows,
                                std::uint16_t cols) {
    const std::uint64_t client = next_client.fetch_add(1);
    if (usable_terminal_size(rows, cols)) {
        std::lock_guard lock(session->state);
        note_size(*session, client, rows, cols);
    }
    // However the relay ends, the client's size goes with it.
    struct SizeGivenBack {
        Session& session;
        std::uint64_t client;
        ~SizeGivenBack() { give_back_size(session, client); }
    } size_given_back{*session, client};
    auto channel = ClientChannel::make(co_await asio::this_coro::executor);
    std::optional<ClientReceiver> receiver(std::move(channel.receiver));
    auto registration = register_client(*session, std::move(channel.sender));
    // Output that has ended, or a kill, before the client was registered: nothing will feed or
    // close its channel, so the relay ends after the replay.
    const bool over_already = registration.exited || session->stop->is_set();
    if (registration.prior_count == 0 && !over_already) (void)deliver_pending_input(*session);

    // A client that went away while the attach was being answered may have typed first: what it
    // sent before its end is typed all the same.
    FrameReader input(FRAME_READ_BLOCK, FrameType::Input);
    bool input_over = false;
    auto started = co_await send_frame(connection, FrameType::Ok, {});
    if (started) started = co_await write_output(connection, registration.replay);
    std::string().swap(registration.replay);
    if (started && resized) started = co_await send_frame(connection, FrameType::Output, CLEAR_SCREEN);
    if (!started) {
        co_await client_loop(connection, *session, input, client, input_over);
        co_return started;
    }

    bool client_gone = false;
    if (!over_already) {
        auto ended = co_await (client_loop(connection, *session, input, client, input_over) ||
                               relay_output_task(connection, *receiver));
        client_gone = ended.index() == 0;
        if (!client_gone) log_out("[daemon] relay ended, stopping reader loop");
        if (ended.index() == 1 && !std::get<1>(ended)) {
            // The output could not be written: the client is going. Its input so far still counts,
            // unless its end was read already (both sides may end at once): a read after the end
            // did not complete, and the relay kept its client's queue for good.
            co_await client_loop(connection, *session, input, client, input_over);
            client_gone = true;
        }
    }
    receiver.reset();  // closes this client's channel
    bool session_over;
    {
        std::lock_guard lock(session->state);
        session_over = session->exited->is_set() || session->stop->is_set();
        (void)attached_client_count(*session->clients);
    }
    if (session_over && !client_gone) {
        if (auto exited = encode_payload(ExitPayload(EXIT_REASON_EXITED)))
            (void)co_await send_frame(connection, FrameType::Exited, *exited);
    }
    co_return Expected<void>();
}

}  // namespace zeph::mux
