// A scripted daemon on the real per-user socket, in a thread of the test: each connection in
// turn runs the next script, and every frame the clients send is recorded.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "mux/pipe/pipe.h"
#include "mux/protocol/frame.h"
#include "mux/protocol/payload.h"
#include "testing/wait.h"

namespace zeph::test {

using mux::Connection;
using mux::Frame;
using mux::FrameType;

struct Received {
    int connection;
    FrameType type;
    std::string payload;
    std::chrono::steady_clock::time_point at;
};

class FakeDaemon {
public:
    class Peer;
    using Script = std::function<boost::asio::awaitable<void>(Peer&)>;

    // One side of one connection, for a script.
    class Peer {
    public:
        Peer(FakeDaemon& daemon, Connection connection, int index)
            : daemon_(daemon), connection_(std::move(connection)), index_(index) {}

        // The next frame, recorded; nothing when the client closed.
        boost::asio::awaitable<std::optional<Frame>> read() {
            auto frame = co_await mux::read_frame(connection_);
            if (!frame) co_return std::nullopt;
            daemon_.record(index_, *frame);
            co_return std::move(*frame);
        }
        // Reads the hello and answers with the daemon's.
        boost::asio::awaitable<bool> hello() {
            auto frame = co_await read();
            if (!frame || frame->type != FrameType::Hello) co_return false;
            const mux::HelloPayload answer(mux::PROTOCOL_VERSION, std::string(mux::DAEMON_CLIENT_NAME));
            co_return bool(co_await mux::write_message(connection_, FrameType::Hello, answer));
        }
        boost::asio::awaitable<void> send(FrameType type, std::string payload = {}) {
            co_await mux::write_frame(connection_, type, mux::as_bytes(payload));
        }
        // Reads until the client sends `type` or closes; true when it came.
        boost::asio::awaitable<bool> read_until(FrameType type) {
            for (;;) {
                auto frame = co_await read();
                if (!frame) co_return false;
                if (frame->type == type) co_return true;
            }
        }
        void close() {
            boost::system::error_code ignored;
            connection_.close(ignored);
        }

    private:
        FakeDaemon& daemon_;
        Connection connection_;
        int index_;
    };

    explicit FakeDaemon(std::vector<Script> scripts) : scripts_(std::move(scripts)) {
        auto server = mux::create_first_pipe_server(io_.get_executor());
        if (!server) {
            ADD_FAILURE() << "fake daemon: " << server.error().message;
            return;
        }
        server_.emplace(std::move(*server));
        boost::asio::co_spawn(io_, serve(), boost::asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~FakeDaemon() {
        io_.stop();
        if (thread_.joinable()) thread_.join();
    }

    std::vector<Received> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // Waits until the clients sent a frame of `type` (on connection `connection`, when given).
    std::optional<Received> wait_for(FrameType type, std::optional<int> connection = std::nullopt,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::optional<Received> found;
        wait_until(
            [&] {
                for (auto& r : received())
                    if (r.type == type && (!connection || r.connection == *connection)) found = r;
                return found.has_value();
            },
            timeout);
        return found;
    }
    int connections() {
        std::lock_guard lock(mutex_);
        return accepted_;
    }

private:
    boost::asio::awaitable<void> serve() {
        for (std::size_t i = 0; i < scripts_.size(); ++i) {
            auto connection = co_await server_->accept();
            if (!connection) co_return;
            {
                std::lock_guard lock(mutex_);
                ++accepted_;
            }
            auto peer = std::make_shared<Peer>(*this, std::move(*connection), static_cast<int>(i));
            boost::asio::co_spawn(io_, run(scripts_[i], peer), boost::asio::detached);
        }
    }
    static boost::asio::awaitable<void> run(Script script, std::shared_ptr<Peer> peer) { co_await script(*peer); }
    void record(int connection, const Frame& frame) {
        std::lock_guard lock(mutex_);
        received_.push_back({connection, frame.type, std::string(frame.text()), std::chrono::steady_clock::now()});
    }

    std::vector<Script> scripts_;
    boost::asio::io_context io_;
    std::optional<mux::PipeServer> server_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Received> received_;
    int accepted_ = 0;
};

}  // namespace zeph::test
