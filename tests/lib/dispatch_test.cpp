// The desktop's command table as the page meets it: names, argument kinds at and beyond their
// limits, optional and extra members, raw payloads, and the replies of real terminals.
#include "lib/commands.h"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "framework/test_app.h"
#include "mux/daemon/scrollback/store.h"
#include "platform/platform.h"
#include "pty/pty_state.h"
#include "testing/temp_home.h"
#include "testing/wait.h"

namespace zeph::desktop {
namespace {

using framework::CommandResult;
using framework::Json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class Dispatch : public ::testing::Test {
protected:
    Dispatch() {
        home.set("SHELL", "/bin/bash");
        home.set("PATH", "/usr/bin:/bin");
        framework::AppBuilder builder;
        builder.manage<pty::PtyState>();
        register_commands(builder.commands());
        t = test::make_test_app(std::move(builder));
    }
    ~Dispatch() override { (void)t.call("close_pty", {{"id", "t1"}}); }

    // The text of `id`'s terminal so far.
    std::string output(const std::string& id) {
        t.backend->run_pending();
        return outputs[id];
    }
    void open_terminal(const std::string& id, Json extra = Json::object()) {
        t.app->events().listen(pty::pty_data_event(id), [this, id](const Json& p) { outputs[id] += p.get<std::string>(); });
        Json args = {{"id", id}, {"rows", 24}, {"cols", 80}};
        args.update(extra);
        auto created = t.call("create_pty", args);
        ASSERT_TRUE(created.has_value()) << created.error();
        EXPECT_EQ(created->dump(), Json({{"id", id}}).dump());
    }
    // Asks the shell for its size and waits for the answer.
    bool size_is(const std::string& id, const std::string& size) {
        std::string marker = "size-" + std::to_string(++asked);
        if (!t.call("write_pty", {{"id", id}, {"data", "echo " + marker + " $(stty size)\r"}})) return false;
        return t.backend->pump_until([&] { return output(id).find(marker + " " + size) != std::string::npos; }, 10s);
    }

    test::TempHome home;
    test::TestApp t;
    std::map<std::string, std::string> outputs;
    int asked = 0;
};

TEST_F(Dispatch, NamesMatchExactly) {
    for (const char* name :
         {"Create_pty", "CREATE_PTY", "create_pty ", " create_pty", "createpty", "create-pty", "list_session", "write_pty\n"}) {
        auto r = t.call(name, {{"id", "t1"}, {"rows", 24}, {"cols", 80}});
        ASSERT_FALSE(r.has_value()) << name;
        EXPECT_EQ(r.error(), std::string("command ") + name + " not found");
    }
    EXPECT_FALSE(t.app->state<pty::PtyState>().find("t1")->get());
}

TEST_F(Dispatch, ArgumentKindsAtTheirLimitsAndBeyond) {
    open_terminal("t1");
    ASSERT_TRUE(size_is("t1", "24 80")) << output("t1");
    const std::string bad_rows = "invalid args `rows` for command `resize_pty`: ";
    struct Case {
        Json args;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {{{"id", "t1"}, {"rows", 65536}, {"cols", 80}}, bad_rows + "invalid value: integer `65536`, expected u16"},
        {{{"id", "t1"}, {"rows", -1}, {"cols", 80}}, bad_rows + "invalid value: integer `-1`, expected u16"},
        {{{"id", "t1"}, {"rows", 24.5}, {"cols", 80}}, bad_rows + "invalid type: floating point `24.5`, expected u16"},
        {{{"id", "t1"}, {"rows", "24"}, {"cols", 80}}, bad_rows + "invalid type: string \"24\", expected u16"},
        {{{"id", "t1"}, {"rows", nullptr}, {"cols", 80}}, bad_rows + "invalid type: null, expected u16"},
        {{{"id", "t1"}, {"cols", 80}}, bad_rows + "command resize_pty missing required key rows"},
        {{{"id", "t1"}, {"Rows", 30}, {"cols", 80}}, bad_rows + "command resize_pty missing required key rows"},
        // The first bad argument in reading order is the one named.
        {{{"rows", -1}, {"cols", 80}}, "invalid args `id` for command `resize_pty`: command resize_pty missing required key id"},
        {{{"id", "nope"}, {"rows", 30}, {"cols", 100}}, "Session not found"},
    };
    for (const auto& c : cases) {
        auto r = t.call("resize_pty", c.args);
        ASSERT_FALSE(r.has_value()) << c.args.dump();
        EXPECT_EQ(r.error(), c.error) << c.args.dump();
    }
    EXPECT_TRUE(size_is("t1", "24 80")) << output("t1");

    // The largest values pass; an extra member is ignored.
    EXPECT_EQ(*t.call("resize_pty", {{"id", "t1"}, {"rows", 65535}, {"cols", 0}, {"extra", {1, 2}}}), nullptr);
    EXPECT_EQ(*t.call("resize_pty", {{"id", "t1"}, {"rows", 30}, {"cols", 100}}), nullptr);
    EXPECT_TRUE(size_is("t1", "30 100")) << output("t1");
}

TEST_F(Dispatch, OptionalArgumentsMissingOrNullAreAbsent) {
    // persistentName null is no name: an in-process terminal; tool_id is no key of the command.
    open_terminal("t1", {{"persistentName", nullptr}, {"title", nullptr}, {"reattach", nullptr}, {"tool_id", "claude"}});
    EXPECT_TRUE(size_is("t1", "24 80")) << output("t1");

    auto wrong_kind = t.call("create_pty", {{"id", "t2"}, {"rows", 24}, {"cols", 80}, {"autoApprove", "yes"}});
    ASSERT_FALSE(wrong_kind.has_value());
    EXPECT_EQ(wrong_kind.error(),
              "invalid args `autoApprove` for command `create_pty`: invalid type: string \"yes\", expected a boolean");
    auto no_cols = t.call("create_pty", {{"id", "t2"}, {"rows", 24}});
    ASSERT_FALSE(no_cols.has_value());
    EXPECT_EQ(no_cols.error(), "invalid args `cols` for command `create_pty`: command create_pty missing required key cols");
    EXPECT_FALSE(t.app->state<pty::PtyState>().find("t2")->get());
}

TEST_F(Dispatch, ARawBytePayloadReachesNoKeyedCommand) {
    std::optional<CommandResult> answer;
    framework::Invocation inv;
    inv.window = "main";
    inv.command = "write_pty";
    inv.raw = std::vector<std::uint8_t>{'l', 's', '\r'};
    t.app->invoke(std::move(inv), [&](CommandResult r) { answer = std::move(r); });
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->has_value());
    EXPECT_EQ(answer->error(),
              "invalid args `id` for command `write_pty`: expected a value for key id but the call carried raw bytes");
}

TEST_F(Dispatch, TerminalCommandsAnswerWithTheirOperationsReplies) {
    EXPECT_EQ(t.call("write_pty", {{"id", "nope"}, {"data", "x"}}).error(), "Session not found");
    EXPECT_EQ(*t.call("close_pty", {{"id", "nope"}}), nullptr);
    open_terminal("t1");
    EXPECT_EQ(*t.call("write_pty", {{"id", "t1"}, {"data", "echo one-$((40+2))\r"}, {"third", 3}}), nullptr);
    EXPECT_TRUE(t.backend->pump_until([&] { return output("t1").find("one-42") != std::string::npos; }, 10s));

    bool exited = false;
    t.app->events().listen(pty::pty_exit_event("t1"), [&](const Json& p) { exited = p.is_null(); });
    EXPECT_EQ(*t.call("close_pty", {{"id", "t1"}}), nullptr);
    EXPECT_TRUE(t.backend->pump_until([&] { return exited; }, 10s));
    EXPECT_EQ(t.call("write_pty", {{"id", "t1"}, {"data", "x"}}).error(), "Session not found");
}

TEST_F(Dispatch, ListSessionsGivesTheStoredNamesNewestFirst) {
    EXPECT_EQ(*t.call("list_sessions"), Json::array());
    auto sessions = *store::sessions_dir();
    const std::pair<const char*, std::int64_t> stored[] = {{"old", 100}, {"newest", 300}, {"middle", 200}};
    for (auto [name, updated] : stored) {
        store::ScrollbackMeta meta;
        meta.name = name;
        meta.created_at = 1;
        meta.last_updated = updated;
        ASSERT_TRUE(platform::make_directories(sessions / name));
        ASSERT_TRUE(platform::write_file_atomic(sessions / name / "meta.json", *store::meta_to_json(meta)));
    }
    ASSERT_TRUE(platform::make_directories(sessions / "not a name!"));
    EXPECT_EQ(*t.call("list_sessions", {{"ignored", true}}), Json({"newest", "middle", "old"}));
    // A command without arguments takes any payload.
    EXPECT_EQ(*t.call("list_sessions", Json::array({1, 2})), Json({"newest", "middle", "old"}));
}

TEST_F(Dispatch, SessionCommandsTakeTheirKeysAndAnswerWithTheirTexts) {
    // No daemon answers and none can be started from beside this test.
    const std::string gone = "zeph-mux binary not found next to the current executable";
    EXPECT_EQ(t.call("list_daemon_sessions").error(), "list_daemon_sessions: " + gone);
    EXPECT_EQ(t.call("kill_daemon_session", {{"name", "a"}}).error(), "kill_daemon_session: " + gone);
    EXPECT_EQ(t.call("update_daemon_session", {{"name", "a"}, {"title", nullptr}, {"toolId", "claude"}}).error(),
              "update_daemon_session: " + gone);
    EXPECT_EQ(*t.call("kill_session", {{"name", "a"}}), nullptr);
    EXPECT_EQ(t.call("kill_session", {{"name", "a b"}}).error(), "Invalid session name");
    EXPECT_EQ(t.call("kill_session").error(),
              "invalid args `name` for command `kill_session`: command kill_session missing required key name");
    EXPECT_EQ(t.call("update_daemon_session", {{"name", "a"}, {"toolId", 7}}).error(),
              "invalid args `toolId` for command `update_daemon_session`: invalid type: integer `7`, expected a string");

    store::ScrollbackMeta meta;
    meta.name = "stored";
    meta.cwd = "/some/where";
    auto folder = *store::sessions_dir() / "stored";
    ASSERT_TRUE(platform::make_directories(folder));
    ASSERT_TRUE(platform::write_file_atomic(folder / "meta.json", *store::meta_to_json(meta)));
    EXPECT_EQ(*t.call("get_session_cwd", {{"session", "stored"}}), "/some/where");
    EXPECT_EQ(t.call("get_session_cwd", {{"session", "other"}}).error(), "CWD not available for this session");
    EXPECT_EQ(t.call("get_session_cwd", {{"name", "stored"}}).error(),
              "invalid args `session` for command `get_session_cwd`: command get_session_cwd missing required key session");
}

// A terminal whose program takes no input holds up neither the window's main loop nor another
// terminal: its input waits in order, up to a bound, and closing it does not wait either.
TEST_F(Dispatch, AStalledTerminalDoesNotDelayWritesToAnother) {
    const fs::path go = home.path() / "go", typed = home.path() / "typed";
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    open_terminal("stalled");
    open_terminal("other");
    // The program takes nothing until the test lets it go, then keeps every byte it gets.
    const std::string stall = "stty raw -echo; echo RAW_\"READY\"; head -c1 " + go.string() + " >/dev/null; cat > " +
                              typed.string() + "\r";
    ASSERT_EQ(*t.call("write_pty", {{"id", "stalled"}, {"data", stall}}), nullptr);
    ASSERT_TRUE(t.backend->pump_until([&] { return output("stalled").find("RAW_READY") != std::string::npos; }, 10s));

    // Lets the program go, at the latest when the main loop has been held up for 10 s.
    std::once_flag released;
    auto release = [&] { std::call_once(released, [&] { std::ofstream(go) << 'g'; }); };
    std::mutex mutex;
    std::condition_variable changed;
    bool answered = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, 10s, [&] { return answered; })) release();
    });

    const auto start = std::chrono::steady_clock::now();
    std::string pasted;
    for (char c : {'a', 'b', 'c', 'd'}) {
        const std::string chunk(4 << 20, c);
        EXPECT_EQ(*t.call("write_pty", {{"id", "stalled"}, {"data", chunk}}), nullptr);
        pasted += chunk;
    }
    auto full = t.call("write_pty", {{"id", "stalled"}, {"data", std::string(4 << 20, 'e')}});
    EXPECT_FALSE(full.has_value()) << "more than 16 MiB waiting";
    if (!full) {
        EXPECT_EQ(full.error(), "terminal input buffer full");
    }
    EXPECT_EQ(*t.call("write_pty", {{"id", "other"}, {"data", "echo OTHER_\"OK\"\r"}}), nullptr);
    EXPECT_TRUE(t.backend->pump_until([&] { return output("other").find("OTHER_OK") != std::string::npos; }, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s) << "the main loop waited for the stalled terminal";
    {
        std::lock_guard lock(mutex);
        answered = true;
    }
    changed.notify_all();
    watchdog.join();

    // Once the program reads again, everything that was queued reaches it, in order.
    release();
    EXPECT_TRUE(test::wait_until(
        [&] {
            std::error_code ec;
            const auto size = fs::file_size(typed, ec);
            return !ec && size >= pasted.size();
        },
        60s));
    EXPECT_TRUE(platform::read_file(typed).value_or("") == pasted) << "the input is cut or reordered";

    // A terminal in the middle of a write it cannot finish closes at once.
    bool exited = false;
    t.app->events().listen(pty::pty_exit_event("stalled"), [&](const Json&) { exited = true; });
    open_terminal("frozen");
    ASSERT_EQ(*t.call("write_pty", {{"id", "frozen"}, {"data", "stty raw -echo; echo FROZEN_\"READY\"; sleep 300\r"}}), nullptr);
    ASSERT_TRUE(t.backend->pump_until([&] { return output("frozen").find("FROZEN_READY") != std::string::npos; }, 10s));
    ASSERT_EQ(*t.call("write_pty", {{"id", "frozen"}, {"data", std::string(4 << 20, 'x')}}), nullptr);
    bool frozen_exited = false;
    t.app->events().listen(pty::pty_exit_event("frozen"), [&](const Json&) { frozen_exited = true; });
    EXPECT_EQ(*t.call("close_pty", {{"id", "frozen"}}), nullptr);
    EXPECT_TRUE(t.backend->pump_until([&] { return frozen_exited; }, 10s));
    EXPECT_EQ(*t.call("close_pty", {{"id", "stalled"}}), nullptr);
    EXPECT_TRUE(t.backend->pump_until([&] { return exited; }, 10s));
}

}  // namespace
}  // namespace zeph::desktop
