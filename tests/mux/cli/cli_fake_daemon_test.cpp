// The real program against a scripted daemon on the real socket: the requests it writes, how
// it reads every kind of reply, and the attached console in a real pseudo-terminal.
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mux/cli/screen_modes.h"
#include "mux/protocol/payload.h"
#include "platform/platform.h"
#include "pty_program.h"
#include "testing/fake_daemon.h"
#include "testing/temp_home.h"

namespace zeph::mux::test {
namespace {

using namespace std::chrono_literals;
using zeph::test::FakeDaemon;
using Peer = FakeDaemon::Peer;
using Script = FakeDaemon::Script;

const std::string PROGRAM = ZEPH_MUX_PROGRAM;

platform::ProcessResult run(std::vector<std::string> args) {
    platform::ProcessSpec spec;
    spec.program = PROGRAM;
    spec.args = std::move(args);
    auto result = platform::run_capture(spec);
    EXPECT_TRUE(result) << result.error().message;
    return result ? *result : platform::ProcessResult{};
}

std::string hello_of(std::string_view client) { return fmt::format(R"({{"protocol_version":2,"client":"{}"}})", client); }

// Hello, one request, one reply frame.
Script reply_with(FrameType type, std::string payload) {
    return [=](Peer& peer) -> boost::asio::awaitable<void> {
        if (!co_await peer.hello()) co_return;
        if (!co_await peer.read()) co_return;
        co_await peer.send(type, payload);
    };
}

std::string error_json(std::string_view msg) { return fmt::format(R"({{"msg":"{}"}})", msg); }

struct ReplyCase {
    const char* name;
    std::vector<std::string> args;
    Script script;
    std::string client;           // the name in the client's hello
    FrameType request;            // the request it wrote
    std::string request_payload;  // ... with this payload
    std::string out;              // standard output, whole
    std::string err;              // the end of standard error
    int code;
};

TEST(CliAgainstFakeDaemon, RequestsAndReplies) {
    const std::string cwd = std::filesystem::current_path().string();
    const std::string bad_json = decode_payload<ErrPayload>(std::string_view("nope")).error().message;
    const std::string listing =
        R"({"sessions":[{"name":"a","cwd":"/w","created_at":1,"last_updated":7,"attached":false,"live":true}]})";

    const ReplyCase cases[] = {
        {"ls tsv",
         {"ls", "--format", "tsv"},
         reply_with(FrameType::ListResult, listing),
         "zephforge-desktop",
         FrameType::List,
         "",
         "a\t/w\t7\tlive\n",
         "",
         0},
        {"ls json",
         {"ls", "--format=json"},
         reply_with(FrameType::ListResult, listing),
         "zephforge-desktop",
         FrameType::List,
         "",
         "{\n  \"sessions\": [\n    {\n      \"name\": \"a\",\n      \"cwd\": \"/w\",\n      \"created_at\": 1,\n"
         "      \"last_updated\": 7,\n      \"attached\": false,\n      \"live\": true\n    }\n  ]\n}\n",
         "",
         0},
        {"ls answered with Ok",
         {"ls"},
         reply_with(FrameType::Ok, ""),
         "zephforge-desktop",
         FrameType::List,
         "",
         "",
         "zeph-mux: unexpected list reply 0x20\n",
         1},
        {"ls refused",
         {"ls"},
         reply_with(FrameType::Error, error_json("boom")),
         "zephforge-desktop",
         FrameType::List,
         "",
         "",
         "zeph-mux: boom\n",
         1},
        {"ls with a broken list",
         {"ls"},
         reply_with(FrameType::ListResult, "{}"),
         "zephforge-desktop",
         FrameType::List,
         "",
         "",
         "zeph-mux: missing field `sessions` at line 1, column 2\n",
         1},
        {"kill",
         {"kill", "w"},
         reply_with(FrameType::Ok, ""),
         "zephforge-desktop",
         FrameType::Kill,
         R"({"name":"w"})",
         "Killed 'w'.\n",
         "",
         0},
        {"kill refused without JSON",
         {"kill", "w"},
         reply_with(FrameType::Error, "nope"),
         "zephforge-desktop",
         FrameType::Kill,
         R"({"name":"w"})",
         "",
         "zeph-mux: " + bad_json + "\n",
         1},
        {"kill answered with a list",
         {"kill", "w"},
         reply_with(FrameType::ListResult, "{}"),
         "zephforge-desktop",
         FrameType::Kill,
         R"({"name":"w"})",
         "",
         "zeph-mux: unexpected kill reply 0x22\n",
         1},
        {"killall",
         {"killall"},
         reply_with(FrameType::Ok, ""),
         "zeph-mux-cli",
         FrameType::KillAll,
         "",
         "Killed all sessions.\n",
         "",
         0},
        {"killall refused without JSON",
         {"killall"},
         reply_with(FrameType::Error, "nope"),
         "zeph-mux-cli",
         FrameType::KillAll,
         "",
         "",
         "zeph-mux: killall failed\n",
         1},
        {"killall refused",
         {"killall"},
         reply_with(FrameType::Error, error_json("busy")),
         "zeph-mux-cli",
         FrameType::KillAll,
         "",
         "",
         "zeph-mux: busy\n",
         1},
        {"killall answered with Exited",
         {"killall"},
         reply_with(FrameType::Exited, ""),
         "zeph-mux-cli",
         FrameType::KillAll,
         "",
         "",
         "zeph-mux: unexpected killall reply 0x23\n",
         1},
        {"update sends only the keys given",
         {"update", "s", "--title", "T"},
         reply_with(FrameType::Ok, ""),
         "zephforge-desktop",
         FrameType::Update,
         R"({"name":"s","title":"T"})",
         "Updated 's'.\n",
         "",
         0},
        {"update of a tool id, refused",
         {"update", "s", "--tool-id=codex"},
         reply_with(FrameType::Error, error_json("no live session 's'")),
         "zephforge-desktop",
         FrameType::Update,
         R"({"name":"s","tool_id":"codex"})",
         "",
         "zeph-mux: no live session 's'\n",
         1},
        {"update answered with a list",
         {"update", "s", "--title="},
         reply_with(FrameType::ListResult, "{}"),
         "zephforge-desktop",
         FrameType::Update,
         R"({"name":"s","title":""})",
         "",
         "zeph-mux: unexpected update reply 0x22\n",
         1},
        {"attach refused",
         {"attach", "x"},
         reply_with(FrameType::Error, error_json("no session 'x'")),
         "zeph-mux-cli",
         FrameType::Attach,
         R"({"name":"x","rows":40,"cols":120})",
         "",
         "zeph-mux: no session 'x'\n",
         1},
        {"attach answered with a list",
         {"attach", "x"},
         reply_with(FrameType::ListResult, "{}"),
         "zeph-mux-cli",
         FrameType::Attach,
         R"({"name":"x","rows":40,"cols":120})",
         "",
         "zeph-mux: bad reply 0x22\n",
         1},
        {"new detached",
         {"new", "w", "-d", "--title", "T", "--tool-id", "codex"},
         reply_with(FrameType::Ok, ""),
         "zeph-mux-cli",
         FrameType::Create,
         fmt::format(
             R"({{"name":"w","cwd":"{}","rows":40,"cols":120,"attach":false,"title":"T","tool_id":"codex","auto_approve":false}})",
             cwd),
         "Created 'w' (detached). Attach with: zeph-mux attach w\n",
         "\x1b[0m\n\n",
         0},
        {"new detached, the name shown escaped",
         {"new", "a\u202Eb", "-d", "--cwd", "/"},
         reply_with(FrameType::Ok, ""),
         "zeph-mux-cli",
         FrameType::Create,
         "{\"name\":\"a\u202Eb\",\"cwd\":\"/\",\"rows\":40,\"cols\":120,\"attach\":false,\"auto_approve\":false}",
         "Created 'a\\u202Eb' (detached). Attach with: zeph-mux attach a\\u202Eb\n",
         "\x1b[0m\n\n",
         0},
        {"new detached, a name the store cannot keep",
         {"new", "my work", "-d", "--cwd", "/"},
         reply_with(FrameType::Error, error_json("invalid session name: a space is not allowed; use 1 to 120 ASCII "
                                                 "letters, digits, '-' or '_'")),
         "zeph-mux-cli",
         FrameType::Create,
         R"({"name":"my work","cwd":"/","rows":40,"cols":120,"attach":false,"auto_approve":false})",
         "",
         "zeph-mux: invalid session name: a space is not allowed; use 1 to 120 ASCII letters, digits, '-' or '_'\n",
         1},
        {"new detached, refused",
         {"new", "w", "--detached", "--cwd", "/", "--auto-approve"},
         reply_with(FrameType::Error, error_json("session 'w' already exists")),
         "zeph-mux-cli",
         FrameType::Create,
         R"({"name":"w","cwd":"/","rows":40,"cols":120,"attach":false,"auto_approve":true})",
         "",
         "zeph-mux: session 'w' already exists\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zeph::test::TempHome home;
        FakeDaemon daemon({c.script});
        auto result = run(c.args);
        EXPECT_EQ(result.out, c.out);
        EXPECT_TRUE(result.err.ends_with(c.err)) << result.err;
        EXPECT_EQ(result.exit_code, c.code);
        auto frames = daemon.received();
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].type, FrameType::Hello);
        EXPECT_EQ(frames[0].payload, hello_of(c.client));
        EXPECT_EQ(frames[1].type, c.request);
        EXPECT_EQ(frames[1].payload, c.request_payload);
    }
}

TEST(CliAgainstFakeDaemon, AHelloAnsweredWithAnotherFrame) {
    zeph::test::TempHome home;
    FakeDaemon daemon({[](Peer& peer) -> boost::asio::awaitable<void> {
        co_await peer.read();
        co_await peer.send(FrameType::Ok);
    }});
    auto result = run({"ls"});
    EXPECT_EQ(result.err, "zeph-mux: expected server Hello, got 0x20\n");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
}

// Ok, a greeting, then everything the client sends is recorded until it detaches.
Script attached_session(std::string greeting) {
    return [=](Peer& peer) -> boost::asio::awaitable<void> {
        if (!co_await peer.hello()) co_return;
        if (!co_await peer.read()) co_return;
        co_await peer.send(FrameType::Ok);
        co_await peer.send(FrameType::Output, greeting);
        if (co_await peer.read_until(FrameType::Detach)) peer.close();
    };
}

std::vector<std::string> inputs_of(FakeDaemon& daemon) {
    std::vector<std::string> out;
    for (auto& r : daemon.received())
        if (r.type == FrameType::Input) out.push_back(r.payload);
    return out;
}

TEST(CliAgainstFakeDaemon, AttachedConsole) {
    zeph::test::TempHome home;
    FakeDaemon daemon({attached_session("hello from the session\r\n")});
    PtyProgram cli({PROGRAM, "attach", "work"}, 24, 80);

    auto attach = daemon.wait_for(FrameType::Attach);
    ASSERT_TRUE(attach);
    EXPECT_EQ(attach->payload, R"({"name":"work","rows":24,"cols":80})");
    ASSERT_TRUE(cli.wait_output("hello from the session"));
    // The first size is always sent; the console is raw while attached.
    auto first = daemon.wait_for(FrameType::Resize);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->payload, R"({"rows":24,"cols":80})");
    EXPECT_EQ(cli.settings().c_lflag & (ICANON | ECHO | ISIG), 0u);

    cli.resize(30, 100);
    ASSERT_TRUE(zeph::test::wait_until(
        [&] {
            auto r = daemon.wait_for(FrameType::Resize, std::nullopt, 0ms);
            return r && r->payload == R"({"rows":30,"cols":100})";
        },
        2s));

    cli.type("a");
    ASSERT_TRUE(zeph::test::wait_until([&] { return inputs_of(daemon).size() == 1; }));
    cli.type("\x1b");
    cli.type("b\x03");
    ASSERT_TRUE(zeph::test::wait_until([&] { return inputs_of(daemon).size() == 2; }));
    EXPECT_EQ(inputs_of(daemon), (std::vector<std::string>{"a",
                                                           "\x1b"
                                                           "b\x03"}));

    cli.type("\x1b\x1b");
    ASSERT_TRUE(daemon.wait_for(FrameType::Detach));
    EXPECT_EQ(cli.wait_exit(), 0);
    EXPECT_TRUE(cli.output().ends_with("\r\n[detached from 'work']\r\n")) << cli.output();
    EXPECT_TRUE(same_settings(cli.settings(), cooked_settings()));
}

TEST(CliAgainstFakeDaemon, SessionEndAndLostConnection) {
    for (bool exited : {true, false}) {
        SCOPED_TRACE(exited ? "session exited" : "connection lost");
        zeph::test::TempHome home;
        FakeDaemon daemon({[=](Peer& peer) -> boost::asio::awaitable<void> {
            if (!co_await peer.hello() || !co_await peer.read()) co_return;
            co_await peer.send(FrameType::Ok);
            co_await peer.send(FrameType::Output, "last words");
            if (exited) co_await peer.send(FrameType::Exited, R"({"code":null,"reason":"session_exited"})");
            peer.close();
        }});
        PtyProgram cli({PROGRAM, "new", "s"}, 24, 80);
        // A connection that ends without Exited is the daemon going away, not a detach.
        EXPECT_EQ(cli.wait_exit(), exited ? 0 : 1);
        const std::string shown = cli.output();
        const std::string tail = "last words" + std::string(cli::MODES_RESET) +
                                 (exited ? "\r\n[session exited]\n\r\n[detached from 's']\r\n"
                                         : "\r\nzeph-mux: the daemon ended while attached to 's'\r\n");
        EXPECT_TRUE(shown.ends_with(tail)) << shown;
        EXPECT_TRUE(same_settings(cli.settings(), cooked_settings()));
    }
}

TEST(CliAgainstFakeDaemon, CtrlBThenDDetaches) {
    zeph::test::TempHome home;
    FakeDaemon daemon({attached_session("ready")});
    PtyProgram cli({PROGRAM, "attach", "w"}, 24, 80);
    ASSERT_TRUE(cli.wait_output("ready"));
    cli.type("x\x02");
    cli.type("D");
    ASSERT_TRUE(daemon.wait_for(FrameType::Detach));
    EXPECT_EQ(cli.wait_exit(), 0);
    EXPECT_EQ(inputs_of(daemon), std::vector<std::string>{"x"});
}

TEST(CliAgainstFakeDaemon, ARefusedAttachLeavesTheConsoleAsItWas) {
    zeph::test::TempHome home;
    FakeDaemon daemon({reply_with(FrameType::Error, error_json("no session 'gone'"))});
    PtyProgram cli({PROGRAM, "attach", "gone"}, 24, 80);
    EXPECT_EQ(cli.wait_exit(), 1);
    EXPECT_TRUE(cli.output().ends_with("zeph-mux: no session 'gone'\r\n")) << cli.output();
    EXPECT_TRUE(same_settings(cli.settings(), cooked_settings()));
}

TEST(CliAgainstFakeDaemon, SignalsFromOutsideRestoreTheConsole) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(sig);
        zeph::test::TempHome home;
        FakeDaemon daemon({attached_session("ready")});
        PtyProgram cli({PROGRAM, "attach", "w"}, 24, 80);
        ASSERT_TRUE(cli.wait_output("ready"));
        ASSERT_TRUE(daemon.wait_for(FrameType::Resize));
        ASSERT_EQ(cli.settings().c_lflag & ICANON, 0u);
        ::kill(cli.pid(), sig);
        EXPECT_EQ(cli.wait_exit(), 128 + sig);
        EXPECT_TRUE(same_settings(cli.settings(), cooked_settings()));
    }
}

// work claude for a session that does not exist: Attach refused, Create without a tool id,
// the restart loop typed once, then the tool id in an update.
TEST(CliAgainstFakeDaemon, NamedToolStartsTheToolOnceInItsLoop) {
    zeph::test::TempHome home;
    FakeDaemon daemon({
        reply_with(FrameType::Error, error_json("no session 'work-claude'")),
        [](Peer& peer) -> boost::asio::awaitable<void> {
            if (!co_await peer.hello() || !co_await peer.read()) co_return;
            co_await peer.send(FrameType::Ok);
            if (co_await peer.read_until(FrameType::Detach)) peer.close();
        },
        reply_with(FrameType::Ok, ""),
    });
    const std::string cwd = std::filesystem::current_path().string();
    PtyProgram cli({PROGRAM, "work", "claude"}, 24, 80);

    auto attach = daemon.wait_for(FrameType::Attach, 0);
    ASSERT_TRUE(attach);
    EXPECT_EQ(attach->payload, R"({"name":"work-claude","rows":24,"cols":80})");
    auto create = daemon.wait_for(FrameType::Create, 1);
    ASSERT_TRUE(create);
    EXPECT_EQ(create->payload,
              fmt::format(R"({{"name":"work-claude","cwd":"{}","rows":24,"cols":80,"attach":true,"auto_approve":false}})", cwd));
    auto loop = daemon.wait_for(FrameType::Input, 1);
    ASSERT_TRUE(loop);
    EXPECT_GE(loop->at - create->at, 300ms);
    EXPECT_EQ(loop->payload,
              "sh -c 'while true; do claude; printf \"\\n[claude exited, restarting in 2s... Esc Esc to detach]\\n\"; "
              "sleep 2; done'\r");
    auto update = daemon.wait_for(FrameType::Update, 2);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->payload, R"({"name":"work-claude","tool_id":"claude"})");

    cli.type("\x1b\x1b");
    EXPECT_EQ(cli.wait_exit(), 0);
    EXPECT_TRUE(cli.output().ends_with("\r\n[detached from 'work-claude']\r\n")) << cli.output();
    EXPECT_EQ(inputs_of(daemon).size(), 1u);
    EXPECT_EQ(daemon.connections(), 3);
}

}  // namespace
}  // namespace zeph::mux::test
