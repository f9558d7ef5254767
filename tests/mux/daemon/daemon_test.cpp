// The daemon as users meet it: the real program, its real socket and real shells in a private
// home, spoken to in raw frames.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon_harness.h"
#include "mux/daemon/scrollback/store.h"
#include "mux/pipe/pipe.h"
#include "mux/protocol/payload.h"
#include "testing/mux_daemon.h"
#include "testing/pid_namespace.h"
#include "testing/sanitizer.h"
#include "testing/temp_home.h"

namespace zeph::mux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::DaemonProcess;
using test::RawClient;
using test::RawFrame;

constexpr std::uint8_t HELLO = 0x01, CREATE = 0x02, ATTACH = 0x03, DETACH = 0x04, KILL = 0x05, KILL_ALL = 0x06, LIST = 0x07,
                       RESIZE = 0x08, UPDATE = 0x09, INPUT = 0x10, OUTPUT = 0x11, OK = 0x20, ERROR = 0x21, LIST_RESULT = 0x22,
                       EXITED = 0x23;

const std::string kDaemonHello = R"({"protocol_version":2,"client":"zeph-mux-daemon/0.1.126"})";
const std::string kSessionExited = R"({"code":null,"reason":"session_exited"})";
const std::string kSessionEnded = R"({"code":null,"reason":"session_ended"})";

std::string error_json(const std::string& msg) { return *encode_payload(ErrPayload(msg)); }

// One client's view of a relay: every Output byte so far.
struct Peer {
    explicit Peer(const std::string& path) : raw(path) {}
    RawClient raw;
    std::string seen;

    // Reads Output until `needle` has been seen (at `from` or later); any other frame is a failure.
    bool output_until(std::string_view needle, std::chrono::milliseconds timeout = 10s, std::size_t from = 0) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (seen.find(needle, from) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            auto frame = raw.read(std::max(left, 1ms));
            if (!frame) return false;
            if (frame->type != OUTPUT) {
                ADD_FAILURE() << fmt::format("frame 0x{:02x} {} while waiting for {}", frame->type, frame->payload, needle);
                return false;
            }
            seen += frame->payload;
        }
        return true;
    }
    // The next frame that is not Output (the Output before it goes into `seen`).
    std::optional<RawFrame> next_control(std::chrono::milliseconds timeout = 10s) {
        for (;;) {
            auto frame = raw.read(timeout);
            if (!frame || frame->type != OUTPUT) return frame;
            seen += frame->payload;
        }
    }
    // Output, then Exited with `payload`, then the end of the stream.
    bool ends_with_exited(const std::string& payload) {
        auto frame = next_control();
        if (!frame) {
            ADD_FAILURE() << "no Exited";
            return false;
        }
        EXPECT_EQ(frame->type, EXITED);
        EXPECT_EQ(frame->payload, payload);
        return frame->type == EXITED && frame->payload == payload && raw.ends();
    }
    // Output, then the end of the stream with no other frame.
    bool ends_quietly() {
        auto frame = next_control();
        if (frame) ADD_FAILURE() << fmt::format("frame 0x{:02x} {}", frame->type, frame->payload);
        return !frame && raw.at_end();
    }
    bool type(std::string_view keys) { return raw.send(INPUT, keys); }
};

class DaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        home.set("SHELL", "/bin/bash");
        home.set("PATH", "/usr/bin:/bin");  // no assistant of this machine answers a tool's name
        work = home.path() / "work";
        fs::create_directories(work);
        logs = home.path() / "logs";
    }

    DaemonProcess& launch(std::optional<rlim_t> open_files = std::nullopt) {
        daemons.push_back(std::make_unique<DaemonProcess>(logs, fmt::format("daemon-{}", daemons.size()), open_files));
        return *daemons.back();
    }
    DaemonProcess& start(std::optional<rlim_t> open_files = std::nullopt) {
        auto& d = launch(open_files);
        EXPECT_TRUE(d.wait_listening()) << d.err();
        return d;
    }

    std::unique_ptr<Peer> connect() {
        auto peer = std::make_unique<Peer>(pipe_name());
        EXPECT_TRUE(peer->raw.connected());
        return peer;
    }

    // Sends one request (after a hello when `hello`) and gives the reply frame; `timeout` bounds
    // each wait, for a request queued behind many others.
    std::optional<RawFrame> request(std::uint8_t type, const std::string& payload = {}, bool hello = true,
                                    std::chrono::milliseconds timeout = 10s) {
        auto peer = connect();
        if (hello) {
            peer->raw.send(HELLO, R"({"protocol_version":2,"client":"test"})");
            auto answer = peer->raw.read(timeout);
            EXPECT_TRUE(answer && answer->type == HELLO && answer->payload == kDaemonHello);
        }
        peer->raw.send(type, payload);
        auto reply = peer->raw.read(timeout);
        EXPECT_TRUE(peer->raw.ends()) << "one request per connection";
        return reply;
    }

    ListResultPayload list(std::chrono::milliseconds timeout = 10s) {
        auto reply = request(LIST, {}, true, timeout);
        if (!reply || reply->type != LIST_RESULT) {
            ADD_FAILURE() << "no list result";
            return {};
        }
        auto decoded = decode_payload<ListResultPayload>(reply->payload);
        EXPECT_TRUE(decoded) << reply->payload;
        return decoded ? *decoded : ListResultPayload();
    }

    std::string create_json(const std::string& name, bool attach, const std::string& extra = "") {
        return fmt::format(R"({{"name":"{}","cwd":"{}","rows":24,"cols":80,"attach":{}{}}})", name, work.string(),
                           attach ? "true" : "false", extra);
    }

    // A session of bash created with attach; its client has seen the first prompt's folder report.
    std::unique_ptr<Peer> create_attached(const std::string& name, const std::string& extra = "") {
        auto peer = connect();
        peer->raw.send(CREATE, create_json(name, true, extra));
        auto ok = peer->raw.read();
        EXPECT_TRUE(ok && ok->type == OK) << (ok ? ok->payload : "no reply");
        EXPECT_TRUE(peer->output_until("\x1b]7;file://"));
        return peer;
    }

    std::unique_ptr<Peer> attach(const std::string& name, int rows = 24, int cols = 80) {
        auto peer = connect();
        peer->raw.send(ATTACH, fmt::format(R"({{"name":"{}","rows":{},"cols":{}}})", name, rows, cols));
        auto ok = peer->raw.read();
        EXPECT_TRUE(ok && ok->type == OK) << (ok ? ok->payload : "no reply");
        return peer;
    }

    fs::path session_folder(const std::string& name) { return home.path() / "data" / "ZephForge" / "sessions" / name; }

    test::TempHome home;
    fs::path work;
    fs::path logs;
    std::vector<std::unique_ptr<DaemonProcess>> daemons;
    test::DaemonReaper reaper;  // ends the daemon by its pid file, before `daemons` reaps it
};

TEST_F(DaemonTest, ASecondDaemonLeavesAndThePidFileKeepsTheWinner) {
    auto& first = start();
    EXPECT_EQ(test::pid_in_file(), first.pid());

    auto& second = launch();
    EXPECT_EQ(second.wait_for_exit(), 0);
    EXPECT_EQ(second.err(), "[zeph-mux] daemon already running, exiting\n");
    EXPECT_EQ(second.out(), "");
    EXPECT_EQ(test::pid_in_file(), first.pid());

    // Without a pid file the pipe's lock keeps the newcomer out, and it leaves the file alone.
    fs::remove(home.path() / "home" / ".zephforge" / "zeph-mux.pid");
    auto& third = launch();
    EXPECT_EQ(third.wait_for_exit(), 1);
    EXPECT_EQ(third.err(), "[zeph-mux] daemon exited with error: another server already listens on " + pipe_name() + "\n");
    EXPECT_FALSE(fs::exists(home.path() / "home" / ".zephforge" / "zeph-mux.pid"));

    EXPECT_TRUE(list().sessions.empty());
    EXPECT_EQ(first.err(), "") << "the probes were served silently";
    EXPECT_EQ(first.out(), "[daemon] listening on " + pipe_name() + "\n");

    // Started together, one wins and its id is the one in the file.
    ::kill(first.pid(), SIGKILL);
    first.wait();
    std::vector<DaemonProcess*> racers;
    for (int i = 0; i < 4; ++i) racers.push_back(&launch());
    DaemonProcess* winner = nullptr;
    for (auto* racer : racers) {
        ASSERT_TRUE(test::wait_until([&] {
            return racer->out().find("[daemon] listening on ") != std::string::npos || test::process_state(racer->pid()) == 'Z';
        }));
        if (racer->wait_for_exit(0ms)) continue;
        EXPECT_EQ(winner, nullptr) << "two daemons listen";
        winner = racer;
    }
    ASSERT_NE(winner, nullptr);
    EXPECT_EQ(test::pid_in_file(), winner->pid());
}

TEST_F(DaemonTest, AnyPidFileWithNoDaemonBehindItGivesWayToTheNewOne) {
    const fs::path pid_file = home.path() / "home" / ".zephforge" / "zeph-mux.pid";
    for (const std::string stale : {"abc", "-12", "", "4294967296", " 4120 \n", "+4120", "\xff\xfe"}) {
        fs::create_directories(pid_file.parent_path());
        ASSERT_TRUE(platform::write_file_atomic(pid_file, stale));
        auto& d = start();
        EXPECT_EQ(test::pid_in_file(), d.pid()) << stale;
        ::kill(d.pid(), SIGTERM);
        d.wait();
    }
}

TEST_F(DaemonTest, ADaemonOnAStoreAnotherHoldsLeavesWithItsLine) {
    auto& first = start();
    auto peer = create_attached("mine");
    peer->raw.send(DETACH);

    // Started by hand with another socket folder but the same store: it must not serve, save
    // or delete anything of the first one's.
    const fs::path other_dir = home.path() / "other-run";
    fs::create_directories(other_dir);
    const std::string own_dir = socket_dir();
    home.set("ZEPH_MUX_SOCKET_DIR", (other_dir / "zeph-mux").string());
    const std::string other_socket = pipe_name();
    auto& second = launch();
    home.set("ZEPH_MUX_SOCKET_DIR", own_dir);
    EXPECT_EQ(second.wait_for_exit(), 0);
    EXPECT_EQ(second.err(), "[zeph-mux] another daemon already uses the session store " +
                                (home.path() / "data" / "ZephForge" / "sessions").string() + ", exiting\n");
    EXPECT_EQ(second.out(), "");
    EXPECT_FALSE(fs::exists(other_socket)) << "it leaves no socket behind";

    EXPECT_EQ(test::pid_in_file(), first.pid());
    auto entries = list().sessions;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].live);
    EXPECT_TRUE(fs::exists(session_folder("mine") / "meta.json"));
}

TEST_F(DaemonTest, ADaemonWhoseSocketFolderWasRemovedListensThereAgain) {
    auto& d = start();
    auto peer = create_attached("kept");
    // As the system removes a user's runtime folder at logout, with the daemon running on.
    fs::remove_all(socket_dir());
    ASSERT_TRUE(test::wait_until([] { return fs::is_socket(pipe_name()); })) << d.err();
    const std::string listening = "[daemon] listening on " + pipe_name() + "\n";
    EXPECT_TRUE(test::wait_until([&] { return d.out().rfind(listening) > d.out().find(listening); })) << d.out();
    auto entries = list().sessions;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].live);
    EXPECT_TRUE(entries[0].attached) << "the relay went on meanwhile";
    ASSERT_TRUE(peer->type("echo still-$((2*21))\r"));
    EXPECT_TRUE(peer->output_until("still-42"));
    EXPECT_EQ(test::pid_in_file(), d.pid());
}

TEST_F(DaemonTest, AStopBySignalSavesTheLastOutputAndLeavesNothingBehind) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        auto& d = start();
        auto peer = create_attached("last");
        ASSERT_TRUE(peer->type("echo said-$((6*7))\r"));
        ASSERT_TRUE(peer->output_until("said-42"));
        // Well inside the 3 s between two saves.
        std::this_thread::sleep_for(200ms);
        ASSERT_EQ(::kill(d.pid(), signal), 0);
        EXPECT_EQ(d.wait_for_exit(), 0) << d.err();
        auto saved = store::load_scrollback("last");
        ASSERT_TRUE(saved);
        EXPECT_NE(saved->find("said-42"), std::string::npos);
        EXPECT_FALSE(fs::exists(pipe_name())) << "the socket is removed";
        EXPECT_FALSE(fs::exists(home.path() / "home" / ".zephforge" / "zeph-mux.pid")) << "the pid file is removed";
        EXPECT_EQ(d.err(), "");
        fs::remove_all(session_folder("last"));
    }
}

TEST_F(DaemonTest, LeftoverTemporaryFilesOfTheStoreGoAtStart) {
    // What saves cut off by SIGKILL leave behind, beside what is not the store's to remove.
    const fs::path old = session_folder("old");
    fs::create_directories(old);
    ASSERT_TRUE(platform::write_file_atomic(old / "meta.json", R"({"name":"old","cwd":null,"created_at":1,"last_updated":2})"));
    for (const char* name : {".meta.json.Q1w2E3.tmp", ".scrollback.bin.a8B7c6.tmp", "keep.tmp"})
        ASSERT_TRUE(platform::write_file_atomic(old / name, std::string(1000, 'x')));
    start();
    EXPECT_FALSE(fs::exists(old / ".meta.json.Q1w2E3.tmp"));
    EXPECT_FALSE(fs::exists(old / ".scrollback.bin.a8B7c6.tmp"));
    EXPECT_TRUE(fs::exists(old / "keep.tmp"));
    EXPECT_TRUE(fs::exists(old / "meta.json"));
    ASSERT_EQ(list().sessions.size(), 1u);
}

// A tmpfs over a folder, so that the disk can really fill up.
class TinyDisk {
public:
    explicit TinyDisk(const fs::path& where) : where_(where) {
        mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=512k,mode=0700") == 0;
    }
    ~TinyDisk() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    TinyDisk(const TinyDisk&) = delete;
    TinyDisk& operator=(const TinyDisk&) = delete;
    bool mounted() const { return mounted_; }

    // Writes until nothing more fits.
    bool fill() {
        int fd = ::open((where_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        const bool full = errno == ENOSPC;
        ::close(fd);
        return full;
    }
    void free() { fs::remove(where_ / "filler"); }

private:
    fs::path where_;
    bool mounted_ = false;
};

TEST_F(DaemonTest, ASessionMadeOnAFullDiskGetsItsMetaOnceThereIsRoom) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system takes root";
    // Only the sessions folder: the shell's start-up files beside it must still be written.
    const fs::path sessions = home.path() / "data" / "ZephForge" / "sessions";
    fs::create_directories(sessions);
    TinyDisk disk(sessions);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    auto& first = start();
    ASSERT_TRUE(disk.fill());

    auto peer = create_attached("full");
    EXPECT_TRUE(first.wait_err("[session_store] write scrollback meta failed: "));
    EXPECT_FALSE(store::load_meta("full"));
    // A folder change while meta.json is missing is kept too.
    const std::size_t before = peer->seen.size();
    ASSERT_TRUE(peer->type("cd /usr\r"));
    ASSERT_TRUE(peer->output_until("/usr\a", 10s, before));

    disk.free();
    ASSERT_TRUE(test::wait_until([] {
        auto meta = store::load_meta("full");
        return meta && meta->cwd == "/usr";
    })) << first.err();
    auto meta = store::load_meta("full");
    EXPECT_EQ(meta->origin, "desktop");
    EXPECT_EQ(meta->platform, "linux");

    // Listed after the daemon has gone.
    ::kill(first.pid(), SIGKILL);
    first.wait();
    start();
    auto entries = list().sessions;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "full");
    EXPECT_FALSE(entries[0].live);
    EXPECT_EQ(entries[0].cwd, "/usr");
}

TEST_F(DaemonTest, RawFramesGetTheirReplies) {
    auto& d = start();
    struct Case {
        std::string name;
        std::vector<std::pair<std::uint8_t, std::string>> sent;
        std::vector<std::pair<std::uint8_t, std::string>> replies;
    };
    const auto bad = [](std::string_view what, std::string message) {
        return std::pair<std::uint8_t, std::string>{ERROR, error_json(fmt::format("bad {} payload: {}", what, message))};
    };
    const std::pair<std::uint8_t, std::string> hello{HELLO, R"({"protocol_version":2,"client":"test"})"};
    const std::pair<std::uint8_t, std::string> daemon_hello{HELLO, kDaemonHello};
    const std::pair<std::uint8_t, std::string> empty_list{LIST_RESULT, R"({"sessions":[]})"};
    const std::pair<std::uint8_t, std::string> ok{OK, ""};
    const std::vector<Case> cases = {
        {"list alone", {{LIST, ""}}, {empty_list}},
        {"hello, list", {hello, {LIST, "ignored"}}, {daemon_hello, empty_list}},
        {"a hello that is no JSON", {{HELLO, "not json"}, {LIST, ""}}, {daemon_hello, empty_list}},
        {"a second hello", {hello, hello}, {daemon_hello, {ERROR, error_json("unexpected frame type 0x01")}}},
        {"resize",
         {hello, {RESIZE, R"({"rows":1,"cols":1})"}},
         {daemon_hello, {ERROR, error_json("unexpected frame type 0x08")}}},
        {"detach", {{DETACH, ""}}, {{ERROR, error_json("unexpected frame type 0x04")}}},
        {"input", {{INPUT, "ls\r"}}, {{ERROR, error_json("unexpected frame type 0x10")}}},
        {"an unknown type", {{0xfe, "x"}}, {{ERROR, error_json("unexpected frame type 0xfe")}}},
        {"create", {{CREATE, "{"}}, {bad("create", decode_payload<CreatePayload>("{").error().message)}},
        {"create without cols",
         {{CREATE, R"({"name":"a","rows":1,"attach":false})"}},
         {bad("create", decode_payload<CreatePayload>(R"({"name":"a","rows":1,"attach":false})").error().message)}},
        {"attach", {hello, {ATTACH, "[]"}}, {daemon_hello, bad("attach", decode_payload<AttachPayload>("[]").error().message)}},
        {"kill", {{KILL, R"({"nam":"a"})"}}, {bad("kill", decode_payload<KillPayload>(R"({"nam":"a"})").error().message)}},
        {"update", {{UPDATE, ""}}, {bad("update", decode_payload<UpdatePayload>("").error().message)}},
        {"kill of nothing", {{KILL, R"({"name":"nothing"})"}}, {ok}},
        {"kill all", {hello, {KILL_ALL, "ignored"}}, {daemon_hello, ok}},
        {"update of nothing",
         {{UPDATE, R"({"name":"nothing","title":"t"})"}},
         {{ERROR, error_json("no live session 'nothing'")}}},
        {"attach to nothing",
         {{ATTACH, R"({"name":"nothing","rows":24,"cols":80})"}},
         {{ERROR, error_json("no session 'nothing'")}}},
    };
    for (const auto& c : cases) {
        auto peer = connect();
        for (const auto& [type, payload] : c.sent) peer->raw.send(type, payload);
        for (const auto& [type, payload] : c.replies) {
            auto reply = peer->raw.read();
            ASSERT_TRUE(reply) << c.name;
            EXPECT_EQ(reply->type, type) << c.name;
            EXPECT_EQ(reply->payload, payload) << c.name;
        }
        EXPECT_TRUE(peer->raw.ends()) << c.name << ": one request, then the end";
    }

    // Gone before or inside the first frame: nothing to say. Gone after the hello, or a frame
    // over the limit: one line each, and no reply.
    { auto silent = connect(); }
    {
        auto cut = connect();
        cut->raw.send_bytes(std::string("\x07\x00\x00", 3));
    }
    {
        auto cut = connect();
        cut->raw.send(HELLO, "{}");
        ASSERT_TRUE(cut->raw.read());
    }
    ASSERT_TRUE(d.wait_err("early eof"));
    auto huge = connect();
    huge->raw.send_bytes(std::string("\x07\x00\x80\x00\x01", 5));
    EXPECT_TRUE(huge->raw.ends());
    ASSERT_TRUE(d.wait_err("exceeds"));
    EXPECT_EQ(d.err(),
              "[daemon] connection handler error: early eof\n"
              "[daemon] connection handler error: frame length 8388609 exceeds max 8388608\n");
    EXPECT_TRUE(list().sessions.empty());
}

// The open-files limit reached, by sessions and idle connections together: the daemon waits
// for descriptors instead of ending, its sessions go on, and a request held back is dropped.
TEST_F(DaemonTest, TheOpenFilesLimitNeverEndsTheDaemon) {
    if (test::address_sanitizer)
        GTEST_SKIP() << "the sanitizers check memory through descriptors of their own and, with none left, "
                        "report faults that are not there";
    auto& d = start(256);  // soft and hard alike, so that raising the soft limit cannot hide it
    auto relay = create_attached("relay");
    for (int i = 0; i < 60; ++i) ASSERT_EQ(request(CREATE, create_json(fmt::format("s{}", i), false))->type, OK) << i << d.err();

    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 300; ++i) idle.push_back(std::make_unique<RawClient>(pipe_name()));
    ASSERT_TRUE(d.wait_err("[daemon] accept: Too many open files; waiting for connections to close\n")) << d.err();
    EXPECT_NE(test::process_state(d.pid()), 'Z');
    ASSERT_TRUE(relay->type("echo full-$((6*7))\r"));
    ASSERT_TRUE(relay->output_until("full-42"));

    // A connection that sent nothing is closed after its 10 s; the attached relay, older, stays.
    EXPECT_TRUE(idle.front()->ends(30s));
    ASSERT_TRUE(relay->type("echo still-$((6*8))\r")) << d.err();
    ASSERT_TRUE(relay->output_until("still-48"));

    // Its socket checks ran at the limit: the account's name did not change with them.
    EXPECT_EQ(d.err().find("zeph-mux-default"), std::string::npos) << d.err();
    EXPECT_EQ(d.out().find("zeph-mux-default"), std::string::npos) << d.out();

    idle.clear();
    const auto entries = list().sessions;
    EXPECT_EQ(entries.size(), 61u);
    EXPECT_TRUE(std::all_of(entries.begin(), entries.end(), [](const ListEntry& e) { return e.live; }));
    EXPECT_EQ(d.wait_for_exit(0ms), std::nullopt) << "the daemon ended: " << d.err();
}

// Memory follows the bytes that came, not the lengths announced, and goes back after large frames.
// The address sanitizer keeps freed memory in quarantine, so there only the paths run.
TEST_F(DaemonTest, AnnouncedLengthsPinNoMemory) {
    constexpr bool measured = !test::address_sanitizer;
    auto& d = start();
    std::vector<std::unique_ptr<RawClient>> half;
    for (int i = 0; i < 100; ++i) {
        half.push_back(std::make_unique<RawClient>(pipe_name()));
        ASSERT_TRUE(half.back()->send_bytes(std::string("\x02\x00\x80\x00\x00{", 6)));
    }
    EXPECT_TRUE(list().sessions.empty());
    if (measured) {
        EXPECT_FALSE(test::wait_until([&] { return test::resident_kib(d.pid()) > 100 * 1024; }, 2s))
            << test::resident_kib(d.pid()) << " KiB";
    }
    half.clear();

    // 30 requests of nearly 8 MiB, ten at a time: lists (their payload is not read as JSON), and
    // creates and updates refused for their titles.
    const std::string title(8 * 1024 * 1024 - 200, 't');
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<Peer>> peers;
        for (int i = 0; i < 10; ++i) {
            peers.push_back(connect());
            if (round == 0) peers.back()->raw.send(LIST, std::string(8 * 1024 * 1024, ' '));
            if (round == 1) peers.back()->raw.send(CREATE, create_json("big", false, R"(,"title":")" + title + "\""));
            if (round == 2) peers.back()->raw.send(UPDATE, R"({"name":"big","title":")" + title + "\"}");
        }
        for (auto& peer : peers) {
            auto reply = peer->raw.read(60s);
            ASSERT_TRUE(reply) << round;
            EXPECT_EQ(reply->type, round == 0 ? LIST_RESULT : ERROR);
        }
    }
    if (measured) {
        EXPECT_TRUE(test::wait_until([&] { return test::resident_kib(d.pid()) < 50 * 1024; }, 20s))
            << test::resident_kib(d.pid()) << " KiB";
    }
    EXPECT_TRUE(list().sessions.empty());
}

// Titles over the limit are refused; those stored before it are listed cut, and a store too large
// for one List reply still gives one.
TEST_F(DaemonTest, LongTitlesAreRefusedAndEveryListFitsOneFrame) {
    auto& d = start();
    const std::string title(2 * 1024 * 1024, 't');
    const std::string too_long = error_json("title too long: 2097152 bytes, the limit is 1024");
    EXPECT_EQ(request(CREATE, create_json("big", false, R"(,"title":")" + title + "\""))->payload, too_long);
    EXPECT_FALSE(fs::exists(session_folder("big")));
    EXPECT_EQ(request(CREATE, create_json("small", false, R"(,"title":"Small")"))->type, OK);
    EXPECT_EQ(request(UPDATE, R"({"name":"small","title":")" + title + "\"}")->payload, too_long);
    EXPECT_EQ(store::load_meta("small")->title, "Small");

    // Left by an earlier daemon: long titles, and folders of 3 MiB, more than one frame holds.
    for (std::string name : {"old1", "old2", "old3"}) {
        fs::create_directories(session_folder(name));
        store::ScrollbackMeta meta{.name = name,
                                   .cwd = std::string(3 * 1024 * 1024, 'w'),
                                   .created_at = 1,
                                   .last_updated = name == "old3" ? 2 : 3,
                                   .title = std::string(64 * 1024, 'x')};
        ASSERT_TRUE(platform::write_file_atomic(session_folder(name) / "meta.json", *store::meta_to_json(meta)));
    }
    auto peer = connect();
    peer->raw.send(LIST);
    auto reply = peer->raw.read(60s);  // megabytes of JSON each way
    ASSERT_TRUE(reply && reply->type == LIST_RESULT);
    const auto entries = decode_payload<ListResultPayload>(reply->payload)->sessions;
    ASSERT_EQ(entries.size(), 3u) << "the oldest stored session does not fit";
    EXPECT_EQ(entries[0].name, "small");
    EXPECT_EQ(entries[0].title, "Small");
    for (std::size_t i = 1; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].name.substr(0, 3), "old");
        EXPECT_EQ(entries[i].title, std::string(1024, 'x'));
    }
    EXPECT_TRUE(d.wait_err("[daemon] list: 3 of 4 sessions fit in one frame; the oldest are left out\n"));
}

// Create takes only names the store can keep, so every session it takes is there after a restart.
TEST_F(DaemonTest, NamesTheStoreCannotKeepAreRefused) {
    auto& first = start();
    const std::string allowed = "; use 1 to 120 ASCII letters, digits, '-' or '_'";
    const std::pair<std::string, std::string> refused[] = {
        {"", "it is empty"},
        {std::string("a\0b", 3), "byte 0x00 is not allowed"},
        {"../x", "'.' is not allowed"},
        {"my.project", "'.' is not allowed"},
        {"my work", "a space is not allowed"},
        {std::string(300, 'n'), "it is 300 bytes long"},
    };
    for (const auto& [name, why] : refused) {
        auto reply = request(CREATE, *encode_payload(CreatePayload(name, work.string(), 24, 80, false)));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->payload, error_json("invalid session name: " + why + allowed)) << name;
    }
    const std::string kept[] = {"my-project_2", std::string(120, 'k')};
    for (const auto& name : kept) EXPECT_EQ(request(CREATE, create_json(name, false))->type, OK) << name;
    EXPECT_EQ(list().sessions.size(), 2u);

    // The command line says the same and ends with 1.
    platform::ProcessSpec cli{.program = ZEPH_MUX_DAEMON_PROGRAM, .args = {"new", "my work", "-d"}};
    auto said = platform::run_capture(cli);
    ASSERT_TRUE(said);
    EXPECT_EQ(said->exit_code, 1);
    EXPECT_EQ(said->out, "");
    EXPECT_TRUE(said->err.ends_with("zeph-mux: invalid session name: a space is not allowed" + allowed + "\n")) << said->err;

    ::kill(first.pid(), SIGKILL);
    first.wait();
    start();
    std::vector<std::string> names;
    for (const auto& entry : list().sessions) {
        EXPECT_FALSE(entry.live);
        names.push_back(entry.name);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected(std::begin(kept), std::end(kept));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    std::vector<std::string> folders;
    for (const auto& e : fs::directory_iterator(session_folder("x").parent_path())) folders.push_back(e.path().filename());
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, names) << "nothing was written anywhere else";
}

// The figures the daemon holds: 10,000 connections of garbage, 200 lists at once, 1,000 attach
// and detach cycles, and no descriptor left behind by any of them.
TEST_F(DaemonTest, ManyClientsLeaveNoDescriptorBehind) {
    auto& d = start();
    {
        auto peer = create_attached("cycle");
        peer->raw.send(DETACH);
        ASSERT_TRUE(peer->ends_quietly());
    }
    const auto settled = [&](std::size_t baseline) {
        return test::wait_until([&] { return test::open_descriptors(d.pid()) <= baseline; }, 20s);
    };
    ASSERT_TRUE(settled(test::open_descriptors(d.pid())));
    const std::size_t baseline = test::open_descriptors(d.pid());

    std::mt19937 random(16);
    for (int i = 0; i < 10000; ++i) {
        RawClient garbage(pipe_name());
        ASSERT_TRUE(garbage.connected()) << i;
        std::string junk(random() % 48, '\0');
        for (auto& c : junk) c = static_cast<char>(random());
        garbage.send_bytes(junk);
    }
    // Served after every earlier connection was taken from the queue: up to the listen backlog
    // of them, which a sanitizer build on two loaded cores takes many seconds to drain.
    EXPECT_EQ(list(90s).sessions.size(), 1u);
    EXPECT_TRUE(settled(baseline)) << test::open_descriptors(d.pid()) << " open, " << baseline << " before";

    std::vector<std::unique_ptr<RawClient>> lists;
    for (int i = 0; i < 200; ++i) {
        lists.push_back(std::make_unique<RawClient>(pipe_name()));
        ASSERT_TRUE(lists.back()->send(LIST));
    }
    for (auto& client : lists) {
        auto reply = client->read(30s);
        ASSERT_TRUE(reply && reply->type == LIST_RESULT);
        EXPECT_EQ(decode_payload<ListResultPayload>(reply->payload)->sessions.size(), 1u);
    }
    lists.clear();
    EXPECT_TRUE(settled(baseline)) << test::open_descriptors(d.pid()) << " open, " << baseline << " before";

    for (int i = 0; i < 1000; ++i) {
        auto peer = attach("cycle");
        ASSERT_TRUE(peer->raw.send(DETACH));
        ASSERT_TRUE(peer->ends_quietly()) << i;
    }
    EXPECT_TRUE(settled(baseline)) << test::open_descriptors(d.pid()) << " open, " << baseline << " before";
    EXPECT_EQ(d.wait_for_exit(0ms), std::nullopt) << "the daemon ended: " << d.err();
}

TEST_F(DaemonTest, CreateAttachInputOutputResizeDetachAndExit) {
    auto& d = start();
    auto one = create_attached("s1");
    ASSERT_TRUE(one->type("echo one-$((1+1))\r"));
    ASSERT_TRUE(one->output_until("one-2"));

    EXPECT_EQ(request(CREATE, create_json("s1", false))->payload, error_json("session 's1' already exists"));

    // A second client gets what the session showed so far, then the live output with the first.
    auto two = attach("s1", 50, 200);
    ASSERT_TRUE(two->output_until("one-2"));
    EXPECT_EQ(two->seen.find("\x1b[2J\x1b[H"), std::string::npos) << "another client was attached: no resize";
    ASSERT_TRUE(d.wait_out("[daemon] multi-attach: now 2 client(s)\n"));
    ASSERT_TRUE(two->type("echo two-$((2+2))\r"));
    ASSERT_TRUE(two->output_until("two-4"));
    ASSERT_TRUE(one->output_until("two-4"));

    auto entries = list().sessions;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].live);
    EXPECT_TRUE(entries[0].attached);
    EXPECT_EQ(entries[0].cwd, work.string());
    EXPECT_EQ(entries[0].title, std::nullopt) << "the title is the name";
    EXPECT_EQ(entries[0].origin, "desktop");
    EXPECT_EQ(entries[0].platform, "linux") << "the system the daemon runs on";

    // A size the session has already is no change; another one is.
    ASSERT_TRUE(one->raw.send(RESIZE, R"({"rows":24,"cols":80})"));
    ASSERT_TRUE(one->raw.send(RESIZE, "not json"));
    ASSERT_TRUE(one->raw.send(LIST, ""));  // means nothing during a relay
    ASSERT_TRUE(one->raw.send(RESIZE, R"({"rows":31,"cols":101})"));
    ASSERT_TRUE(one->type("stty size\r"));
    ASSERT_TRUE(one->output_until("31 101"));

    // Detach: the end, without Exited; the other client stays.
    ASSERT_TRUE(two->raw.send(DETACH));
    EXPECT_TRUE(two->ends_quietly());
    ASSERT_TRUE(one->type("echo three-$((1+2))\r"));
    ASSERT_TRUE(one->output_until("three-3"));

    // The shell ends: the rest of its output, then Exited, then the end.
    ASSERT_TRUE(one->type("echo bye-$((3+4)); exit\r"));
    EXPECT_TRUE(one->ends_with_exited(kSessionExited));
    EXPECT_NE(one->seen.find("bye-7"), std::string::npos);

    EXPECT_TRUE(d.wait_out("[daemon] relay ended, stopping reader loop\n"));
    EXPECT_TRUE(d.wait_out("[daemon] session 's1' reader exited\n"));
    EXPECT_NE(d.out().find("[daemon] spawning session 's1' shell=/bin/bash\n"), std::string::npos) << d.out();
    EXPECT_EQ(d.err(), "");

    // Still registered, and live, until killed.
    entries = list().sessions;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].live);
    EXPECT_FALSE(entries[0].attached);
}

// The live output goes out partly from the session's reader, partly from the relay once the
// client falls behind; a client that stops reading for a while still gets every byte, in whole
// Output frames, in order.
TEST_F(DaemonTest, AClientThatFallsBehindGetsAllOutputInWholeFrames) {
    start();
    auto peer = create_attached("flood");
    ASSERT_TRUE(peer->type("stty -onlcr; head -c 12000000 /dev/zero | tr '\\0' a; echo; echo END-$((2*3))\r"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // lets the connection fill up
    const std::size_t from = peer->seen.size();
    ASSERT_TRUE(peer->output_until("END-6", 60s, from));
    const std::string_view got = std::string_view(peer->seen).substr(from);
    const auto run = got.find(std::string(12000000, 'a'));
    ASSERT_NE(run, std::string_view::npos) << "the run of output is cut or reordered";
    EXPECT_NE(got[run + 12000000], 'a') << "more output than was printed";
}

TEST_F(DaemonTest, CreateWithoutAttachTypesTheToolAndTheFirstAttachTakesItsSize) {
    start();
    EXPECT_EQ(request(CREATE, create_json("tool", false, R"(,"tool_id":"claude","origin":"cli","platform":"linux")"))->type, OK);
    auto entries = list().sessions;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].live);
    EXPECT_FALSE(entries[0].attached);
    EXPECT_EQ(entries[0].tool_id, "claude");
    EXPECT_EQ(entries[0].origin, "cli");

    // Alone, with another size: resized, and told to clear its screen after the replay.
    auto peer = attach("tool", 30, 100);
    ASSERT_TRUE(peer->output_until("\x1b[2J\x1b[H"));
    ASSERT_TRUE(peer->output_until("claude: command not found"));
    ASSERT_TRUE(peer->type("stty size\r"));
    ASSERT_TRUE(peer->output_until("30 100"));
    peer->raw.send(DETACH);
    EXPECT_TRUE(peer->ends_quietly());

    // Alone again, with the size it has: nothing to clear.
    auto again = attach("tool", 30, 100);
    ASSERT_TRUE(again->type("echo again-$((4+4))\r"));
    ASSERT_TRUE(again->output_until("again-8"));
    EXPECT_EQ(again->seen.find("\x1b[2J\x1b[H"), std::string::npos);
}

TEST_F(DaemonTest, AfterAKillTheStoreShowsTheSessionOffline) {
    auto& first = start();
    {
        auto peer = create_attached("keep", R"(,"title":"Keep","tool_id":"tool-x","origin":"cli","platform":"linux")");
        ASSERT_TRUE(peer->type("echo stored-$((5*5))\r"));
        ASSERT_TRUE(peer->output_until("stored-25"));
        peer->raw.send(DETACH);
    }
    // Update reaches meta.json at once, so it outlives the daemon.
    EXPECT_EQ(request(UPDATE, R"({"name":"keep","title":"Renamed"})")->type, OK);
    auto meta = store::load_meta("keep");
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->title, "Renamed");
    EXPECT_EQ(meta->tool_id, "tool-x");
    ASSERT_TRUE(test::wait_until([] {
        auto saved = store::load_scrollback("keep");
        return saved && saved->find("stored-25") != std::string::npos;
    }));

    ::kill(first.pid(), SIGKILL);
    first.wait();
    meta = store::load_meta("keep");
    start();

    auto entries = list().sessions;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "keep");
    EXPECT_FALSE(entries[0].live);
    EXPECT_FALSE(entries[0].attached);
    EXPECT_EQ(entries[0].cwd, work.string());
    EXPECT_EQ(entries[0].created_at, meta->created_at);
    EXPECT_EQ(entries[0].last_updated, meta->last_updated);
    EXPECT_EQ(entries[0].title, "Renamed");
    EXPECT_EQ(entries[0].tool_id, "tool-x");
    EXPECT_EQ(entries[0].origin, "cli");
    EXPECT_EQ(entries[0].platform, "linux");

    // Attach replays what was stored and ends.
    auto peer = attach("keep");
    EXPECT_TRUE(peer->ends_with_exited(kSessionEnded));
    EXPECT_NE(peer->seen.find("stored-25"), std::string::npos);

    EXPECT_EQ(request(UPDATE, R"({"name":"keep","title":"x"})")->payload, error_json("no live session 'keep'"));
    EXPECT_EQ(store::load_meta("keep")->title, "Renamed");

    ASSERT_TRUE(fs::exists(session_folder("keep")));
    EXPECT_EQ(request(KILL, R"({"name":"keep"})")->type, OK);
    EXPECT_FALSE(fs::exists(session_folder("keep")));
    EXPECT_TRUE(list().sessions.empty());
    EXPECT_EQ(request(ATTACH, R"({"name":"keep","rows":24,"cols":80})")->payload, error_json("no session 'keep'"));
}

TEST_F(DaemonTest, AnAttachAfterTheOutputEndedGetsExited) {
    start();
    {
        auto peer = create_attached("gone");
        ASSERT_TRUE(peer->type("echo last-$((6*7)); exit\r"));
        EXPECT_TRUE(peer->ends_with_exited(kSessionExited));
    }
    for (int round = 0; round < 2; ++round) {
        auto peer = attach("gone");
        // The relay must not wait for output that cannot come.
        EXPECT_TRUE(peer->ends_with_exited(kSessionExited));
        EXPECT_NE(peer->seen.find("last-42"), std::string::npos);
    }
    auto entries = list().sessions;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].live);
}

TEST_F(DaemonTest, AKillTellsEveryRelayTheSessionExited) {
    start();
    auto one = create_attached("doomed");
    auto two = attach("doomed");
    ASSERT_TRUE(one->type("echo ready-$((2*5))\r"));
    ASSERT_TRUE(two->output_until("ready-10"));

    EXPECT_EQ(request(KILL, R"({"name":"doomed"})")->type, OK);
    for (Peer* peer : {one.get(), two.get()}) {
        EXPECT_TRUE(peer->ends_with_exited(kSessionExited));
    }
    EXPECT_FALSE(fs::exists(session_folder("doomed")));
    EXPECT_TRUE(list().sessions.empty());
}

TEST_F(DaemonTest, AResizeTypesNothingIntoTheSession) {
    start();
    auto peer = create_attached("quiet");
    // Every byte the session's input gets comes back visible: ESC as ^[, a form feed as ^L.
    ASSERT_TRUE(peer->type("stty -icanon -echo; cat -v\r"));
    ASSERT_TRUE(peer->type("Q7Q"));
    ASSERT_TRUE(peer->output_until("Q7Q"));
    ASSERT_TRUE(peer->raw.send(RESIZE, R"({"rows":40,"cols":120})"));
    // Anything typed after a resize would come within a fraction of a second; watch that long.
    const auto until = std::chrono::steady_clock::now() + 500ms;
    while (std::chrono::steady_clock::now() < until) {
        auto frame = peer->raw.read(50ms);
        if (frame) peer->seen += frame->payload;
    }
    ASSERT_TRUE(peer->type("Z9Z"));
    ASSERT_TRUE(peer->output_until("Z9Z"));
    EXPECT_EQ(peer->seen.substr(peer->seen.rfind("Q7Q")), "Q7QZ9Z");

    // The shell's next prompt (its folder report) says cat has gone, so what follows is its.
    const std::size_t before_prompt = peer->seen.size();
    ASSERT_TRUE(peer->type("\x03"));
    ASSERT_TRUE(peer->output_until("\x1b]7;file://", 10s, before_prompt));
    ASSERT_TRUE(peer->type("stty sane; stty size\r"));
    ASSERT_TRUE(peer->output_until("40 120"));
}

// Queries a program sends its terminal, and the answers a terminal types back for them.
const std::pair<std::string_view, std::string_view> kTerminalQueries[] = {
    {"\x1b[c", "\x1b[?1;2c"},
    {"\x1b[>c", "\x1b[>0;276;0c"},
    {"\x1b[5n", "\x1b[0n"},
    {"\x1b[6n", "\x1b[2;1R"},
    {"\x1b[?6n", "\x1b[?2;1;1R"},
    {"\x1b[?2004$p", "\x1b[?2004;2$y"},
    {"\x1b[>q", "\x1bP>|term(1.0)\x1b\\"},
    {"\x1b[18t", "\x1b[8;24;80t"},
    {"\x1b[?u", "\x1b[?0u"},
    {"\x1b]10;?\x07", "\x1b]10;rgb:ffff/ffff/ffff\x07"},
    {"\x1b]11;?\x1b\\", "\x1b]11;rgb:0000/0000/0000\x1b\\"},
    {"\x1b]4;1;?\x07", "\x1b]4;1;rgb:cdcd/0000/0000\x07"},
    {"\x1bP$qm\x1b\\", "\x1bP1$r0m\x1b\\"},
};

// The bytes as a printf format in single quotes.
std::string printf_format(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        if (c == '\x1b') {
            out += "\\033";
        } else if (c == '\x07') {
            out += "\\007";
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += c;
        }
    }
    return out;
}

// A program asked its terminal about itself; a client that attaches later draws the replay
// with a terminal that answers every query it sees. None of it reaches the shell, while the
// live stream still carries the queries to the terminal that a running program asks.
TEST_F(DaemonTest, AReplayAsksTheTerminalNothing) {
    start();
    std::string all;
    for (const auto& [query, answer] : kTerminalQueries) all += query;
    {
        auto peer = create_attached("asks");
        ASSERT_TRUE(peer->type("printf '" + printf_format(all) + "'; echo; echo ASKED-$((6*7))\r"));
        ASSERT_TRUE(peer->output_until("ASKED-42"));
        EXPECT_NE(peer->seen.find(all), std::string::npos) << "the live stream passes queries on";
        peer->raw.send(DETACH);
        ASSERT_TRUE(peer->ends_quietly());
    }
    auto peer = attach("asks");
    ASSERT_TRUE(peer->output_until("ASKED-42"));
    std::this_thread::sleep_for(200ms);  // the rest of the replay, and the prompt
    while (auto frame = peer->raw.read(100ms)) peer->seen += frame->payload;
    std::string answers;
    for (const auto& [query, answer] : kTerminalQueries) {
        for (auto at = peer->seen.find(query); at != std::string::npos; at = peer->seen.find(query, at + 1)) {
            answers += answer;
            ADD_FAILURE() << "the replay asks " << printf_format(query);
        }
    }
    if (!answers.empty()) {
        ASSERT_TRUE(peer->type(answers));
    }
    const std::size_t before = peer->seen.size();
    ASSERT_TRUE(peer->type("echo MARK-$((6*7))\r"));
    ASSERT_TRUE(peer->output_until("MARK-42\r\n", 10s, before)) << peer->seen.substr(before);
    // The marker's line holds the marker alone (after the shell's own end of bracketed paste).
    const std::size_t mark = peer->seen.find("MARK-42\r\n", before);
    std::string line = peer->seen.substr(0, mark);
    line = line.substr(line.rfind('\n') + 1);
    if (line.starts_with("\x1b[?2004l")) line.erase(0, 8);
    if (line == "\r") line.clear();
    EXPECT_EQ(line, "") << peer->seen.substr(before);
}

// The size last sent wins while clients are attached; one that leaves gives the session the size
// of the latest that stays. No size, or one past the limit, is no size.
TEST_F(DaemonTest, ALeavingClientGivesTheSizeBack) {
    start();
    const auto size_is = [&](Peer& peer, const std::string& expected) {
        const std::size_t before = peer.seen.size();
        peer.type("stty size\r");
        const bool seen = peer.output_until(expected + "\r\n", 10s, before);
        if (!seen) ADD_FAILURE() << peer.seen.substr(before);
        return seen;
    };
    auto small = create_attached("sized");
    ASSERT_TRUE(small->raw.send(RESIZE, R"({"rows":30,"cols":100})"));
    // Two clients' frames have no order between them: the small one's size is in before the big one comes.
    ASSERT_TRUE(size_is(*small, "30 100"));
    auto big = attach("sized", 50, 200);
    ASSERT_TRUE(big->raw.send(RESIZE, R"({"rows":45,"cols":160})"));
    // Frames of one client are served in order: its own question comes after its Resize.
    ASSERT_TRUE(size_is(*big, "45 160"));
    for (const char* unusable :
         {R"({"rows":0,"cols":80})", R"({"rows":24,"cols":0})", R"({"rows":10001,"cols":80})", R"({"rows":24,"cols":65535})"})
        ASSERT_TRUE(big->raw.send(RESIZE, unusable));
    EXPECT_TRUE(size_is(*big, "45 160"));

    big->raw.send(DETACH);
    ASSERT_TRUE(big->ends_quietly());
    EXPECT_TRUE(size_is(*small, "30 100")) << "the session kept the size of a client that left";
}

// Typed into a shell, prints "PIDS=<shell>,<last job>;" (the echoed command line holds no "PIDS=");
// pids_in() reads it back, 0 for a pid that is not there.
constexpr const char* kPrintPids = "echo \"P\"\"IDS=$$,$!;\"";
std::pair<long, long> pids_in(const std::string& text) {
    auto at = text.find("PIDS=");
    long shell = 0, job = 0;
    if (at != std::string::npos) std::sscanf(text.c_str() + at, "PIDS=%ld,%ld;", &shell, &job);
    return {shell, job};
}

// A session's shell has ended and been reaped, and its pid went to the leader of an unrelated
// session: neither Kill nor KillAll of the first session touches the other.
TEST_F(DaemonTest, AKillAfterTheShellEndedSparesTheSessionThatGotItsPid) {
    if (!test::in_own_pid_namespace()) return test::rerun_in_own_pid_namespace();
    start();
    for (const bool all : {false, true}) {
        const std::string name = all ? "gone-all" : "gone-one";
        auto peer = create_attached(name);
        ASSERT_TRUE(peer->type(std::string(kPrintPids) + "; exit\r"));
        ASSERT_TRUE(peer->ends_with_exited(kSessionExited));
        const long shell = pids_in(peer->seen).first;
        ASSERT_GT(shell, 0) << peer->seen;
        ASSERT_TRUE(test::wait_until([&] { return test::process_state(shell) == 0; }));

        test::Bystander other(static_cast<pid_t>(shell));
        ASSERT_TRUE(other.started());
        ASSERT_EQ(other.leader(), shell);
        auto reply = all ? request(KILL_ALL) : request(KILL, fmt::format(R"({{"name":"{}"}})", name));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->type, OK) << reply->payload;
        EXPECT_TRUE(other.alive()) << (all ? "killall" : "kill") << " reached the unrelated session";
    }
}

// What a session's shell left running when it ended is still the session's: a kill ends it.
TEST_F(DaemonTest, AKillAfterTheShellEndedEndsTheJobsItLeft) {
    start();
    auto peer = create_attached("left");
    ASSERT_TRUE(peer->type("sleep 300 </dev/null >/dev/null 2>&1 & " + std::string(kPrintPids) + "; exit\r"));
    ASSERT_TRUE(peer->ends_with_exited(kSessionExited));
    const auto [shell, job] = pids_in(peer->seen);
    ASSERT_GT(job, 0) << peer->seen;
    ASSERT_TRUE(test::wait_until([&] { return test::process_state(shell) == 0; }));
    ASSERT_FALSE(test::process_ended(job));
    EXPECT_EQ(request(KILL, R"({"name":"left"})")->type, OK);
    EXPECT_TRUE(test::wait_until([&] { return test::process_ended(job); }));
}

// What ignores the hangup of a stop ends with the daemon all the same.
TEST_F(DaemonTest, AStopEndsWhatIgnoresTheHangup) {
    auto& d = start();
    auto peer = create_attached("stubborn");
    ASSERT_TRUE(peer->type("(trap '' HUP; exec sleep 300) </dev/null >/dev/null 2>&1 & " + std::string(kPrintPids) + "\r"));
    ASSERT_TRUE(peer->output_until("PIDS="));
    ASSERT_TRUE(peer->output_until(";", 10s, peer->seen.find("PIDS=")));
    const auto [shell, job] = pids_in(peer->seen);
    ASSERT_GT(job, 0) << peer->seen;
    ASSERT_EQ(::kill(d.pid(), SIGTERM), 0);
    EXPECT_EQ(d.wait_for_exit(), 0) << d.err();
    EXPECT_TRUE(test::wait_until([&] { return test::process_ended(job); })) << "the job outlived the daemon";
    EXPECT_TRUE(test::wait_until([&] { return test::process_ended(shell); }));
}

// A meta.json that cannot be read hides its session, and the daemon says which, once.
TEST_F(DaemonTest, AStoreFileThatCannotBeReadIsSaidOnce) {
    const std::pair<std::string, std::string> broken[] = {{"empty", ""}, {"cut", R"({"name":"cut","cwd":)"}};
    for (const auto& [name, text] : broken) {
        fs::create_directories(session_folder(name));
        ASSERT_TRUE(platform::write_file_atomic(session_folder(name) / "meta.json", text));
    }
    auto& d = start();
    EXPECT_TRUE(list().sessions.empty());
    EXPECT_TRUE(list().sessions.empty());
    for (const auto& [name, text] : broken) {
        const std::string line = "[session_store] cannot read " + (session_folder(name) / "meta.json").string() + ": ";
        ASSERT_TRUE(d.wait_err(line)) << d.err();
        const std::string err = d.err();
        EXPECT_EQ(err.find(line), err.rfind(line)) << "said once: " << err;
    }
}

// The daemon's resident memory in KiB, from /proc.
long resident_kib(pid_t pid) {
    const std::string status = test::read_text("/proc/" + std::to_string(pid) + "/status");
    auto at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// Sixteen clients paste into a session that reads nothing: the daemon keeps answering everyone
// else at once, and what it holds of their input stays bounded.
TEST_F(DaemonTest, ClientsPastingIntoAStalledSessionHoldUpNoOtherRequest) {
    auto& d = start();
    create_attached("other")->raw.send(DETACH);
    auto stalled = create_attached("stalled");
    ASSERT_TRUE(stalled->type("stty raw -echo; echo RAW_\"READY\"; sleep 25\r"));
    ASSERT_TRUE(stalled->output_until("RAW_READY"));
    const long idle_kib = resident_kib(d.pid());

    constexpr int kPasters = 16;
    constexpr std::size_t kFrame = 64 * 1024, kFrames = 64;  // 4 MiB each
    std::vector<std::unique_ptr<Peer>> pasters;
    for (int i = 0; i < kPasters; ++i) pasters.push_back(attach("stalled"));
    std::atomic<std::size_t> sent{0};
    std::vector<std::thread> threads;
    for (auto& paster : pasters) {
        threads.emplace_back([&sent, raw = &paster->raw] {
            const std::string chunk(kFrame, 'p');
            for (std::size_t i = 0; i < kFrames && raw->send(INPUT, chunk); ++i) sent += kFrame;
        });
    }
    // Far more than the session's input holds (1 MiB) has left the clients.
    EXPECT_TRUE(test::wait_until([&] { return sent.load() >= std::size_t{3} << 20; }, 20s)) << sent.load();

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(list().sessions.size(), 2u);
    auto other = attach("other");
    ASSERT_TRUE(other->type("echo other-$((6*7))\r"));
    EXPECT_TRUE(other->output_until("other-42"));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
    EXPECT_LT(resident_kib(d.pid()) - idle_kib, 64 * 1024) << "the daemon holds the pasted input";

    const auto kill_asked = std::chrono::steady_clock::now();
    auto killed = request(KILL, R"({"name":"stalled"})");
    ASSERT_TRUE(killed);
    EXPECT_EQ(killed->type, OK);
    EXPECT_LT(std::chrono::steady_clock::now() - kill_asked, 10s);
    for (auto& paster : pasters) paster->raw.close();  // ends a paste that still waits
    for (auto& t : threads) t.join();
}

// A client that attaches, types and goes at once, before it has read any of the replay: what it
// typed is typed all the same, every time, in order.
TEST_F(DaemonTest, InputSentRightAfterAnAttachIsTypedWhenTheClientGoesAtOnce) {
    start();
    const fs::path typed = home.path() / "typed.txt";
    {
        auto peer = create_attached("typist");
        // A replay far larger than a socket holds, so that writing it fails once the client is gone.
        ASSERT_TRUE(
            peer->type("head -c 1500000 /dev/zero | tr '\\0' a; echo; echo FULL-$((2*4)); cat > " + typed.string() + "\r"));
        ASSERT_TRUE(peer->output_until("FULL-8", 30s));
        peer->raw.send(DETACH);
    }
    std::string expected;
    for (int round = 0; round < 20; ++round) {
        const std::string line = fmt::format("mark-{}", round);
        expected += line + "\n";
        RawClient quick(pipe_name());
        ASSERT_TRUE(quick.connected());
        ASSERT_TRUE(quick.send_bytes(test::frame_bytes(ATTACH, R"({"name":"typist","rows":24,"cols":80})") +
                                     test::frame_bytes(INPUT, line + "\r")));
        quick.close();
        ASSERT_TRUE(test::wait_until([&] { return test::read_text(typed) == expected; }))
            << "round " << round << ": " << test::read_text(typed);
    }
}

// Forty-eight clients each paste one frame of the largest size into a session that reads
// nothing: the daemon holds the session's bounded input and a little per client, never the
// frames. The address sanitizer keeps freed memory in quarantine, so there only the paths run.
TEST_F(DaemonTest, WholeFramePastesIntoAStalledSessionPinNoMemory) {
    constexpr bool measured = !test::address_sanitizer;
    auto& d = start();
    auto stalled = create_attached("stalled");
    ASSERT_TRUE(stalled->type("stty raw -echo; echo RAW_\"READY\"; sleep 120\r"));
    ASSERT_TRUE(stalled->output_until("RAW_READY"));

    constexpr int kPasters = 48;
    constexpr std::size_t kSlice = 256 * 1024;
    const std::string frame = test::frame_bytes(INPUT, std::string(8 * 1024 * 1024, 'p'));
    std::vector<std::unique_ptr<Peer>> pasters;
    for (int i = 0; i < kPasters; ++i) pasters.push_back(attach("stalled"));
    std::atomic<std::size_t> sent{0};
    std::vector<std::thread> threads;
    for (auto& paster : pasters) {
        threads.emplace_back([&, raw = &paster->raw] {
            for (std::size_t at = 0; at < frame.size(); at += kSlice) {
                if (!raw->send_bytes(std::string_view(frame).substr(at, kSlice))) return;
                sent += std::min(kSlice, frame.size() - at);
            }
        });
    }
    // Until everything went out, or the daemon has taken nothing for a while.
    std::size_t last = 0;
    auto still = std::chrono::steady_clock::now();
    while (sent.load() < kPasters * frame.size() && std::chrono::steady_clock::now() - still < 2s) {
        std::this_thread::sleep_for(50ms);
        if (sent.load() != last) last = sent.load(), still = std::chrono::steady_clock::now();
    }
    if (measured) {
        EXPECT_LT(test::peak_resident_kib(d.pid()), 100 * 1024) << sent.load() / 1024 << " KiB sent";
    }
    EXPECT_EQ(list().sessions.size(), 1u) << "the daemon answers meanwhile";

    ASSERT_EQ(request(KILL, R"({"name":"stalled"})")->type, OK);
    for (auto& paster : pasters) paster->raw.close();  // ends a paste that still waits
    for (auto& t : threads) t.join();
}

// A paste far larger than the session's input holds, in frames of the largest size, reaches the
// program whole and in order, with the keys typed after it.
TEST_F(DaemonTest, APasteLargerThanTheSessionHoldsIsTypedWholeAndInOrder) {
    start();
    const fs::path typed = home.path() / "typed.bin";
    std::string paste;
    for (std::size_t i = 0; paste.size() < 12 * 1024 * 1024; ++i) paste += fmt::format("{:07}|", i);
    const std::string tail = "after-the-paste";
    auto peer = create_attached("paste");
    ASSERT_TRUE(peer->type(
        fmt::format("stty raw -echo; echo RAW_\"READY\"; head -c {} > {}\r", paste.size() + tail.size(), typed.string())));
    ASSERT_TRUE(peer->output_until("RAW_READY"));
    constexpr std::size_t kMax = 8 * 1024 * 1024;
    ASSERT_TRUE(peer->raw.send(INPUT, std::string_view(paste).substr(0, kMax)));
    ASSERT_TRUE(peer->raw.send(INPUT, std::string_view(paste).substr(kMax)));
    ASSERT_TRUE(peer->type(tail));
    ASSERT_TRUE(test::wait_until([&] { return fs::file_size(typed) == paste.size() + tail.size(); }, 60s))
        << fs::file_size(typed);
    EXPECT_TRUE(test::read_text(typed) == paste + tail) << "the paste came cut or out of order";
}

// Twenty clients that read nothing while a session floods: once the session is gone, the daemon
// gives back what their queues took and returns near its idle size.
TEST_F(DaemonTest, AfterAFloodToManyClientsTheMemoryGoesBack) {
    if (test::address_sanitizer) GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
    auto& d = start();
    auto flood = create_attached("flood");
    std::vector<std::unique_ptr<Peer>> idle;
    for (int i = 0; i < 20; ++i) idle.push_back(attach("flood"));
    ASSERT_TRUE(flood->type("stty -onlcr; head -c 24000000 /dev/zero | tr '\\0' a; echo; echo END-$((2*3))\r"));
    ASSERT_TRUE(flood->output_until("END-6", 180s));
    EXPECT_GT(test::peak_resident_kib(d.pid()), 100 * 1024) << "the flood filled the clients' queues";

    ASSERT_EQ(request(KILL, R"({"name":"flood"})")->type, OK);
    idle.clear();
    flood.reset();
    EXPECT_TRUE(test::wait_until([&] { return test::resident_kib(d.pid()) < 64 * 1024; }, 20s))
        << test::resident_kib(d.pid()) << " KiB";
    EXPECT_TRUE(list().sessions.empty());
}

}  // namespace
}  // namespace zeph::mux
