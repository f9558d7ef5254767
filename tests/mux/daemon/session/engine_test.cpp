// The session engine with real shells in real pseudo-terminals, in a private home.
#include <atomic>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <thread>

#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "mux/daemon/scrollback/store.h"
#include "mux/daemon/session/reader.h"
#include "mux/daemon/session/spawn.h"
#include "platform/platform.h"
#include "recording_writer.h"
#include "testing/session_runtime.h"
#include "testing/temp_home.h"
#include "testing/wait.h"

namespace zeph::mux {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

unsigned mode_bits_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

std::string read_text(const fs::path& p) {
    auto text = platform::read_file(p);
    return text ? *text : std::string();
}

std::string ring_of(Session& session) {
    std::lock_guard lock(session.ring->mutex);
    return session.ring->value.copy();
}

void type(Session& session, std::string_view text) { ASSERT_TRUE(session.writer->push(text)); }

// The number after `label` in the session's output (the first occurrence).
std::optional<long long> number_after(Session& session, std::string_view label) {
    const std::string out = ring_of(session);
    auto at = out.find(label);
    if (at == std::string::npos) return std::nullopt;
    long long value = 0;
    const char* begin = out.data() + at + label.size();
    auto [end, ec] = std::from_chars(begin, out.data() + out.size(), value);
    if (ec != std::errc() || end == begin || end == out.data() + out.size()) return std::nullopt;
    return value;
}

// Every child of this process that still runs.
std::vector<long> running_children() {
    std::vector<long> pids;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "children");
        for (long pid; in >> pid;)
            if (!test::process_ended(pid)) pids.push_back(pid);
    }
    return pids;
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        home.set("SHELL", "/bin/bash");
        work = home.path() / "work";
        fs::create_directories(work);
        state = new_daemon_state(runtime.output());
    }

    void TearDown() override {
        state->start_thread = start_detached_thread;
        std::vector<std::shared_ptr<Flag>> ends;
        for (const auto& name : snapshot_sessions(*state)) {
            if (auto session = find_live_session(*state, name)) ends.push_back(session->exited);
            EXPECT_TRUE(terminate_session(*state, name)) << name;
        }
        for (auto& ended : ends) EXPECT_TRUE(test::wait_until([&] { return ended->is_set(); }));
    }

    SpawnRequest request(const std::string& name) { return SpawnRequest(name, work.string(), 24, 80); }

    std::shared_ptr<Session> spawn(const SpawnRequest& req) {
        auto session = spawn_session(*state, req);
        if (!session) {
            ADD_FAILURE() << session.error().message;
            return nullptr;
        }
        return *session;
    }

    bool wait_output(Session& session, std::string_view needle, std::chrono::milliseconds timeout = 10s) {
        return test::wait_until([&] { return ring_of(session).find(needle) != std::string::npos; }, timeout);
    }

    fs::path session_folder(const std::string& name) { return home.path() / "data" / "ZephForge" / "sessions" / name; }

    // Starts a session in `work` whose user start-up file (`rc` in the home) prints `marker`,
    // waits for it and the first folder report, then changes to `folder` and waits until
    // meta.json has it.
    std::shared_ptr<Session> start_and_change_folder(const std::string& name, const char* rc, const fs::path& folder) {
        const std::string marker = "RC-RAN-" + name;
        std::ofstream(home.path() / "home" / rc) << "echo " << marker << "-$((1+1))\n";
        fs::create_directories(folder);
        auto session = spawn(request(name));
        if (!session) return nullptr;
        EXPECT_TRUE(wait_output(*session, marker + "-2"));
        EXPECT_TRUE(wait_output(*session, "\x1b]7;file://"));
        EXPECT_EQ(store::load_meta(name)->cwd, work.string());
        type(*session, "cd '" + folder.string() + "'\r");
        EXPECT_TRUE(test::wait_until([&] {
            auto meta = store::load_meta(name);
            return meta && meta->cwd == folder.string();
        }));
        EXPECT_EQ(session->cwd->get(), folder.string());
        return session;
    }

    test::TempHome home;
    test::SessionRuntime runtime;
    asio::io_context io;  // only lends its executor to the client channels
    fs::path work;
    std::shared_ptr<DaemonState> state;
};

TEST_F(EngineTest, RingHoldsTheLastLimitBytesAndTheSaverStoresThem) {
    auto session = spawn(request("ring"));
    ASSERT_TRUE(session);
    auto channel = ClientChannel::make(io.get_executor());
    // Everything the shell ever wrote: what the ring held at this moment, then the channel.
    std::string total;
    {
        std::lock_guard ring_lock(session->ring->mutex);
        total = session->ring->value.copy();
        std::lock_guard clients_lock(session->clients->mutex);
        session->clients->value.push_back(std::move(channel.sender));
    }
    type(*session, "seq 1 400000; echo END-$((3*3))\r");
    ASSERT_TRUE(wait_output(*session, "END-9", 60s));
    type(*session, "exit\r");
    ASSERT_TRUE(test::wait_until([&] {
        while (auto chunk = channel.receiver.try_receive()) total += *chunk;
        return channel.receiver.finished();
    }));

    const std::string ring = ring_of(*session);
    ASSERT_GT(total.size(), SCROLLBACK_LIMIT);
    EXPECT_EQ(ring.size(), SCROLLBACK_LIMIT);
    EXPECT_TRUE(ring == total.substr(total.size() - SCROLLBACK_LIMIT));
    EXPECT_TRUE(session->exited->is_set());

    // The saver's next round writes the ring as it is.
    EXPECT_TRUE(test::wait_until([&] { return store::load_scrollback("ring") == ring; }, 15s));
    EXPECT_EQ(mode_bits_of(session_folder("ring")), 0700u);
    EXPECT_EQ(mode_bits_of(session_folder("ring") / "meta.json"), 0600u);
    EXPECT_EQ(mode_bits_of(session_folder("ring") / "scrollback.bin"), 0600u);
    EXPECT_EQ(mode_bits_of(home.path() / "data" / "ZephForge" / "shell"), 0700u);
    EXPECT_EQ(mode_bits_of(home.path() / "data" / "ZephForge" / "shell" / "bashrc"), 0600u);
}

TEST_F(EngineTest, MetaJsonHasTheExactBytes) {
    const auto before = static_cast<std::int64_t>(store::now_unix_secs());
    ASSERT_TRUE(spawn(request("plain")));
    SpawnRequest tool = request("tool-s");
    tool.title = "Work \"A\"";
    tool.tool_id = "codex";
    tool.origin = "cli";
    tool.platform = "linux";
    ASSERT_TRUE(spawn(tool));
    const auto after = static_cast<std::int64_t>(store::now_unix_secs());

    for (const auto& [name, tail] : {
             std::pair<std::string, std::string>{"plain",
                                                 ",\n  \"title\": \"plain\",\n  \"origin\": \"desktop\",\n"
                                                 "  \"platform\": \"linux\"\n}"},
             std::pair<std::string, std::string>{"tool-s",
                                                 ",\n  \"title\": \"Work \\\"A\\\"\",\n  \"tool_id\": \"codex\",\n"
                                                 "  \"origin\": \"cli\",\n  \"platform\": \"linux\"\n}"},
         }) {
        auto meta = store::load_meta(name);
        ASSERT_TRUE(meta) << name;
        EXPECT_GE(meta->created_at, before);
        EXPECT_LE(meta->created_at, after);
        const std::string expected = "{\n  \"name\": \"" + name + "\",\n  \"cwd\": \"" + work.string() +
                                     "\",\n  \"created_at\": " + std::to_string(meta->created_at) +
                                     ",\n  \"last_updated\": " + std::to_string(meta->last_updated) + tail;
        EXPECT_EQ(read_text(session_folder(name) / "meta.json"), expected) << name;
    }
}

TEST_F(EngineTest, BashReportsItsFolderAndOnlyAChangeRewritesMeta) {
    const fs::path other = work / "b dir \xC3\xA9%41";
    auto session = start_and_change_folder("osc", ".bashrc", other);
    ASSERT_TRUE(session);

    // The same folder reported again changes nothing, in memory or on disk.
    {
        auto held = state->store_locks->lock("osc");
        auto meta = store::load_meta("osc");
        meta->cwd = "/sentinel";
        store::write_meta(held, *meta);
    }
    type(*session, "echo MARK-$((1+1))\r");
    ASSERT_TRUE(wait_output(*session, "MARK-2"));
    // A later command's output shows the prompt after MARK-2 has been taken in whole.
    type(*session, "echo END-$((2+2))\r");
    ASSERT_TRUE(wait_output(*session, "END-4"));
    EXPECT_EQ(store::load_meta("osc")->cwd, "/sentinel");
    EXPECT_EQ(session->cwd->get(), other.string());
}

TEST_F(EngineTest, ZshReportsItsFolderThroughTheGeneratedStartupFiles) {
    auto zsh = platform::find_program("zsh");
    if (!zsh) GTEST_SKIP() << "zsh is not installed";
    home.set("SHELL", zsh->string());
    auto session = start_and_change_folder("zosc", ".zshrc", work / "z dir");
    ASSERT_TRUE(session);
    // The user's ZDOTDIR is handed back to the shell itself.
    type(*session, "echo ZD-${ZDOTDIR:-unset}-$((1+1))\r");
    EXPECT_TRUE(wait_output(*session, "ZD-unset-2"));
}

TEST_F(EngineTest, AClientThatStopsReadingStaysBoundedAndIsResynchronised) {
    auto session = spawn(request("flood"));
    ASSERT_TRUE(session);
    ASSERT_TRUE(wait_output(*session, "\x1b]7;"));
    auto slow = ClientChannel::make(io.get_executor());
    auto fast = ClientChannel::make(io.get_executor());
    register_client(*session, std::move(slow.sender));
    EXPECT_EQ(register_client(*session, std::move(fast.sender)).prior_count, 1u);

    // The other client reads all along, on an Asio task.
    std::size_t fast_bytes = 0;
    bool fast_resynced = false;
    std::string fast_tail;  // the last bytes it got, and the chunk after them
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            while (auto chunk = co_await fast.receiver.receive()) {
                fast_bytes += chunk->size();
                fast_resynced = fast_resynced || chunk->starts_with(
                                                     "\x1b"
                                                     "c");
                fast_tail += *chunk;
                if (fast_tail.find("DONE-25") != std::string::npos) break;
                if (fast_tail.size() > 16) fast_tail.erase(0, fast_tail.size() - 16);
            }
        },
        asio::detached);
    std::thread runner([&] { io.run(); });

    // Three queues' worth: the stalled client's queue overflows, and fills again after.
    const std::size_t flood = 3 * CLIENT_QUEUE_LIMIT;
    type(*session, "head -c " + std::to_string(flood) + " /dev/zero | tr '\\0' a; echo DONE-$((5*5))\r");
    std::size_t most_queued = 0;
    ASSERT_TRUE(test::wait_until(
        [&] {
            most_queued = std::max(most_queued, slow.receiver.queued_bytes());
            const std::string ring = ring_of(*session);
            return ring.find("DONE-25", ring.size() > 256 ? ring.size() - 256 : 0) != std::string::npos;
        },
        240s));
    runner.join();

    EXPECT_LE(most_queued, CLIENT_QUEUE_LIMIT);
    EXPECT_LE(slow.receiver.queued_bytes(), CLIENT_QUEUE_LIMIT);
    EXPECT_GE(fast_bytes, flood);
    EXPECT_FALSE(fast_resynced);

    // Reading again, the stalled client starts from a reset and the recent screen.
    auto first = slow.receiver.try_receive();
    ASSERT_TRUE(first);
    EXPECT_TRUE(
        first->starts_with("\x1b"
                           "c"));
    EXPECT_LE(first->size(), SCROLLBACK_LIMIT + 2);
    EXPECT_EQ(attached_client_count(*session->clients), 2u);
}

TEST_F(EngineTest, KnownToolIsLaunchedAfter250msAndItsPromptApproved) {
    const fs::path bin = home.path() / "bin";
    fs::create_directories(bin);
    {
        std::ofstream script(bin / "claude");
        script << "#!/bin/sh\n"
                  "echo \"START:$(date +%s%N)\"\n"
                  "stty raw -echo\n"
                  "t1=$(date +%s%N)\n"
                  "printf 'Do you want to proceed?\\r\\n 1. Yes\\r\\n 2. Yes, and don'\\''t ask again\\r\\n 3. No\\r\\n'\n"
                  "keys=$(dd bs=1 count=4 2>/dev/null | od -An -tx1 | tr -d ' \\n')\n"
                  "t2=$(date +%s%N)\n"
                  "stty sane\n"
                  "echo \"KEYS:$keys:\"\n"
                  "echo \"WAITED:$(( (t2 - t1) / 1000000 ))\"\n";
    }
    fs::permissions(bin / "claude", fs::perms::owner_all);
    home.set("PATH", bin.string() + ":" + platform::env_var("PATH").value_or("/usr/bin:/bin"));

    testing::internal::CaptureStderr();
    SpawnRequest req = request("assist");
    req.tool_id = "claude";
    req.auto_approve = true;
    auto session = spawn(req);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->pending_input->get(), "claude\r");
    const auto typed_at =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_TRUE(deliver_pending_input(*session));
    EXPECT_EQ(session->pending_input->get(), std::nullopt);  // typed at most once

    EXPECT_TRUE(wait_output(*session, "KEYS:"));
    const std::string log = testing::internal::GetCapturedStderr();
    auto started = number_after(*session, "START:");
    ASSERT_TRUE(started);
    const auto launch_ms = (*started - typed_at) / 1'000'000;
    EXPECT_GE(launch_ms, 250);
    EXPECT_LT(launch_ms, 5000);

    EXPECT_TRUE(wait_output(*session, "KEYS:1b5b420d:")) << ring_of(*session);
    auto waited = number_after(*session, "WAITED:");
    ASSERT_TRUE(waited);
    EXPECT_GE(*waited, 200);
    EXPECT_NE(log.find("[auto-approve] matched, sending \"\\u{1b}[B\\r\"\n"), std::string::npos) << log;
}

TEST_F(EngineTest, PendingInputOfAKilledSessionIsNotTyped) {
    std::string typed;
    auto input = std::make_shared<ferrule::pty::InputQueue>(std::make_unique<RecordingWriter>(&typed));
    auto stop = std::make_shared<Flag>();
    std::thread killer([&] {
        std::this_thread::sleep_for(50ms);
        stop->set();
    });
    write_pending_input("codex\r", stop, input);
    killer.join();
    EXPECT_EQ(typed, "");
    write_pending_input("codex\r", std::make_shared<Flag>(), input);
    EXPECT_EQ(typed, "codex\r");

    EXPECT_EQ(pending_input_for(std::string("gemini")), "gemini\r");
    for (auto other : {"Claude", "claude ", "vim", ""}) EXPECT_EQ(pending_input_for(std::string(other)), std::nullopt);
    EXPECT_EQ(pending_input_for(std::nullopt), std::nullopt);
}

TEST_F(EngineTest, EndOfOutputClosesClientsAndKeepsTheSessionRegistered) {
    auto session = spawn(request("ends"));
    ASSERT_TRUE(session);
    auto a = ClientChannel::make(io.get_executor());
    auto b = ClientChannel::make(io.get_executor());
    register_client(*session, std::move(a.sender));
    register_client(*session, std::move(b.sender));
    {
        // A client that goes away leaves the session running and is no longer counted.
        auto c = ClientChannel::make(io.get_executor());
        register_client(*session, std::move(c.sender));
        EXPECT_EQ(attached_client_count(*session->clients), 3u);
    }
    EXPECT_EQ(attached_client_count(*session->clients), 2u);

    testing::internal::CaptureStdout();
    type(*session, "echo BYE-$((6*7)); exit\r");
    std::string got_a, got_b;
    ASSERT_TRUE(test::wait_until([&] {
        while (auto chunk = a.receiver.try_receive()) got_a += *chunk;
        while (auto chunk = b.receiver.try_receive()) got_b += *chunk;
        return a.receiver.finished() && b.receiver.finished();
    }));
    ASSERT_TRUE(test::wait_until([&] { return session->exited->is_set(); }));
    // The reader lets go of its handles after its last line.
    ASSERT_TRUE(test::wait_until([&] { return session->clients.use_count() == 1; }));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(got_a.find("BYE-42"), std::string::npos);
    EXPECT_EQ(got_a, got_b);
    EXPECT_NE(out.find("[daemon] session 'ends' reader exited\n"), std::string::npos) << out;
    EXPECT_EQ(find_live_session(*state, "ends"), session);

    // A client registering now learns that no live output will come.
    auto late = ClientChannel::make(io.get_executor());
    auto registration = register_client(*session, std::move(late.sender));
    EXPECT_TRUE(registration.exited);
    EXPECT_NE(registration.replay.find("BYE-42"), std::string::npos);
}

TEST_F(EngineTest, AStoreWriteRacingAKillLeavesNoFolder) {
    for (int round = 0; round < 4; ++round) {
        const std::string name = "race-" + std::to_string(round);
        auto session = spawn(request(name));
        ASSERT_TRUE(session);
        // Folder reports as fast as the shell can print them: the reader rewrites meta.json
        // for every chunk.
        type(*session, "i=0; while :; do printf '\\033]7;/f%d\\007' $i; i=$((i+1)); done\r");
        ASSERT_TRUE(test::wait_until([&] {
            auto meta = store::load_meta(name);
            return meta && meta->cwd && meta->cwd->starts_with("/f");
        }));
        // The last round also lets the saver write first, so its next save races the kill too.
        if (round == 3) {
            ASSERT_TRUE(test::wait_until([&] { return fs::exists(session_folder(name) / "scrollback.bin"); }));
        }
        auto ended = session->exited;
        session.reset();
        ASSERT_TRUE(terminate_session(*state, name)) << name;
        EXPECT_FALSE(fs::exists(session_folder(name))) << name;
        ASSERT_TRUE(test::wait_until([&] { return ended->is_set(); }));
        EXPECT_FALSE(fs::exists(session_folder(name))) << name;
        EXPECT_EQ(find_live_session(*state, name), nullptr);
    }
}

TEST_F(EngineTest, TwoCreatesOfOneNameGiveOneSession) {
    for (int round = 0; round < 5; ++round) {
        const std::string name = "twin-" + std::to_string(round);
        std::latch start(2);
        auto create = [&] {
            start.arrive_and_wait();
            return spawn_session(*state, request(name));
        };
        auto first = std::async(std::launch::async, create);
        auto second = std::async(std::launch::async, create);
        auto results = std::array{first.get(), second.get()};
        int made = 0;
        for (auto& result : results) {
            if (result) {
                ++made;
                EXPECT_EQ(find_live_session(*state, name), *result);
            } else {
                EXPECT_EQ(result.error().kind, ErrorKind::AlreadyExists);
                EXPECT_EQ(result.error().message, "session '" + name + "' already exists");
            }
        }
        EXPECT_EQ(made, 1) << name;
    }
}

TEST_F(EngineTest, LookupsAndCreatesOfANameBeingCreatedWaitForIt) {
    std::promise<void> parked, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    state->start_thread = [&, released](std::function<void()> body) -> Expected<void> {
        if (calls++ == 0) {
            parked.set_value();
            released.wait();
        }
        return start_detached_thread(std::move(body));
    };
    auto creating = std::async(std::launch::async, [&] { return spawn_session(*state, request("held")); });
    parked.get_future().wait();

    auto lookup = std::async(std::launch::async, [&] { return find_live_session(*state, "held"); });
    auto again = std::async(std::launch::async, [&] { return spawn_session(*state, request("held")); });
    EXPECT_EQ(lookup.wait_for(100ms), std::future_status::timeout);
    EXPECT_EQ(again.wait_for(0ms), std::future_status::timeout);
    // Other names are not held up.
    EXPECT_EQ(find_live_session(*state, "other"), nullptr);
    release.set_value();

    auto made = creating.get();
    ASSERT_TRUE(made);
    EXPECT_EQ(lookup.get(), *made);
    auto refused = again.get();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "session 'held' already exists");
}

TEST_F(EngineTest, AThreadThatCannotStartLeavesNothingBehind) {
    // An offline session of that name, which the failed creation must not touch.
    {
        auto held = state->store_locks->lock("broken");
        store::create_session_store(held, std::string("/old"), std::string("Old"), std::nullopt, "desktop", "windows");
    }
    const auto offline = store::load_meta("broken");
    ASSERT_TRUE(offline);

    int calls = 0;
    state->start_thread = [&](std::function<void()> body) -> Expected<void> {
        if (++calls == 2) return fail(ErrorKind::Other, "Resource temporarily unavailable", EAGAIN);
        return start_detached_thread(std::move(body));
    };
    auto result = spawn_session(*state, request("broken"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "cannot start the session's threads: Resource temporarily unavailable");
    EXPECT_EQ(find_live_session(*state, "broken"), nullptr);
    EXPECT_EQ(store::load_meta("broken"), offline);
    EXPECT_TRUE(test::wait_until([] { return running_children().empty(); }));

    // The name was given back.
    state->start_thread = start_detached_thread;
    EXPECT_TRUE(spawn(request("broken")));
}

TEST_F(EngineTest, NewStateAndKillOfAnUnknownName) {
    const auto before = store::now_unix_secs();
    auto fresh = new_daemon_state(runtime.output());
    EXPECT_TRUE(snapshot_sessions(*fresh).empty());
    EXPECT_GE(fresh->last_change.load(), before);
    EXPECT_LE(fresh->last_change.load(), store::now_unix_secs());
    // What the kills answer is not the point: they take nothing and hold no lock after.
    (void)terminate_session(*fresh, "nobody");
    (void)terminate_session(*fresh, "not a valid/name");
    EXPECT_EQ(fresh->store_locks->active_names(), 0u);
}

}  // namespace
}  // namespace zeph::mux
