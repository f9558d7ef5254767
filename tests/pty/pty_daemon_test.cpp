// Terminals on sessions of the real daemon, and the session commands, driven through the
// terminal harness. The harness runs from a folder of the test's own with zeph-mux beside it,
// so that it starts the daemon itself in the test's private home.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pty/flow.h"
#include "pty/harness_process.h"
#include "testing/mux_daemon.h"
#include "testing/temp_home.h"
#include "testing/wait.h"

namespace zeph::pty {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

const std::string CLEAR = "\x1b[H\x1b[2J\x1b[3J";
const std::string GIVE_UP = "\r\n\x1b[31m[connection lost, could not reconnect]\x1b[0m\r\n";
std::string notice(int n) { return fmt::format("\r\n\x1b[33m[reconnecting ({}/5)...]\x1b[0m\r\n", n); }

std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

class DaemonTerminals : public testing::Test {
protected:
    DaemonTerminals() {
        home.set("SHELL", "/bin/sh");
        home.set("PATH", "/usr/bin:/bin");
        home.set("TERM", "xterm");  // the terminal the tests were started from, whatever it is
        fs::create_directories(bin);
        fs::create_directories(work);
        fs::copy_file(PTY_HARNESS, bin / "pty_harness");
        fs::create_symlink(ZEPH_MUX_PROGRAM, bin / "zeph-mux");
        harness.emplace(bin / "pty_harness", home.path() / "harness.log");
    }

    Json create(const std::string& id, const std::string& name, Json extra = Json::object()) {
        Json args = {{"cmd", "create_pty"}, {"id", id}, {"rows", 24}, {"cols", 80}, {"persistentName", name}};
        args.update(extra);
        return harness->call(args);
    }
    Json create_inproc(const std::string& id) {
        return harness->call({{"cmd", "create_pty"}, {"id", id}, {"rows", 24}, {"cols", 80}});
    }
    Json ok(const std::string& id) { return Json{{"id", id}}; }
    Json list() { return harness->call({{"cmd", "list_daemon_sessions"}}); }
    std::optional<Json> listed(const std::string& name) {
        auto reply = list();
        if (!reply.contains("ok")) return std::nullopt;
        for (const auto& entry : reply["ok"])
            if (entry["name"] == name) return entry;
        return std::nullopt;
    }
    // Kills the running daemon outright, as a crash would.
    void crash_daemon() {
        auto pid = reaper.daemon_pid();
        ASSERT_TRUE(pid);
        ::kill(static_cast<pid_t>(*pid), SIGKILL);
        ASSERT_TRUE(test::wait_until([&] { return test::process_ended(*pid); }));
    }
    fs::path store(const std::string& name) { return home.path() / "data" / "ZephForge" / "sessions" / name; }
    // The text of `id` from the first event whose payload is `marker` on.
    std::string data_from(const std::string& id, const std::string& marker) {
        std::string text;
        bool on = false;
        for (const auto& e : harness->events("pty-data-" + id)) {
            if (e["payload"] == marker) on = true;
            if (on) text += e["payload"].get<std::string>();
        }
        return text;
    }
    bool logged(const std::string& line) {
        return test::wait_until([&] { return harness->log().find(line) != std::string::npos; }, 10s);
    }

    test::TempHome home;
    test::DaemonReaper reaper;
    fs::path bin = home.path() / "bin";
    fs::path work = home.path() / "work";
    std::optional<test::HarnessProcess> harness;
};

TEST_F(DaemonTerminals, CreateStartsTheDaemonCloseDetachesAndReattachReplays) {
    EXPECT_EQ(create("session-1", "work"), (Json{{"reply", "create_pty"}, {"seq", 1}, {"ok", ok("session-1")}}));
    const std::string log = harness->log();
    EXPECT_NE(log.find("[mux] spawned daemon: " + (bin / "zeph-mux").string() + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[pty] create_pty name=work reattach=None tool_id=None\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[pty] Created new session 'work' tool_id=None\n"), std::string::npos) << log;
    std::vector<std::string> debug;
    for (const auto& e : harness->events("debug-log")) debug.push_back(e["payload"]["message"]);
    EXPECT_EQ(debug, (std::vector<std::string>{"[PTY] create_pty name=work reattach=None tool_id=None",
                                               "[PTY] Created new session 'work' tool_id=None"}));

    EXPECT_EQ(harness->call({{"cmd", "resize_pty"}, {"id", "session-1"}, {"rows", 30}, {"cols", 100}})["ok"], nullptr);
    harness->call(
        {{"cmd", "write_pty"}, {"id", "session-1"}, {"data", "stty size; echo \"[$TERM:$COLORTERM]\" mark-$((6*7))\r"}});
    ASSERT_TRUE(harness->wait_data("session-1", "mark-42")) << harness->data("session-1");
    EXPECT_NE(harness->data("session-1").find("30 100"), std::string::npos) << harness->data("session-1");
    EXPECT_NE(harness->data("session-1").find("[xterm-256color:truecolor] mark-42"), std::string::npos)
        << harness->data("session-1");

    // Closing the tab only detaches.
    EXPECT_EQ(harness->call({{"cmd", "close_pty"}, {"id", "session-1"}})["ok"], nullptr);
    ASSERT_TRUE(test::wait_until([&] {
        auto entry = listed("work");
        return entry && (*entry)["live"] == true && (*entry)["attached"] == false;
    })) << list().dump();
    EXPECT_TRUE(harness->events("pty-exit-session-1").empty());
    EXPECT_TRUE(logged("[pty] daemon worker exited for id=session-1 clean=true\n"));

    EXPECT_EQ(create("session-2", "work", {{"reattach", true}, {"toolId", "claude"}})["ok"], ok("session-2"));
    EXPECT_TRUE(logged("[pty] create_pty name=work reattach=Some(true) tool_id=Some(\"claude\")\n"));
    EXPECT_TRUE(logged("[pty] daemon: attached existing session 'work'\n"));
    EXPECT_TRUE(harness->wait_data("session-2", "mark-42")) << harness->data("session-2");
    EXPECT_EQ(count(harness->log(), "Created new session"), 1u);
}

// Both kinds of terminal, in-process and on a daemon session.
TEST_F(DaemonTerminals, AFloodArrivesWholeAndInOrderInAtMostOneEventPerTick) {
    for (const bool daemon : {false, true}) {
        SCOPED_TRACE(daemon ? "daemon-backed" : "in-process");
        const std::string id = daemon ? "session-daemon" : "session-inproc";
        ASSERT_EQ((daemon ? create(id, "flood") : create_inproc(id))["ok"], ok(id));
        // About 8 MB of numbered lines between two markers the typed command line does not hold.
        const int last = 1'100'000;
        harness->call({{"cmd", "write_pty"},
                       {"id", id},
                       {"data", "printf '%s\\n' BEG'IN'; seq 1 " + std::to_string(last) + "; printf '%s\\n' E'ND'\r"}});
        ASSERT_TRUE(harness->wait_data(id, "END\r\n", 120s));

        const std::string text = harness->data(id);
        const auto begin = text.find("BEGIN\r\n");
        const auto end = text.find("END\r\n", begin);
        ASSERT_NE(begin, std::string::npos);
        const std::string body = text.substr(begin + 7, end - begin - 7);
        std::string expected;
        expected.reserve(body.size());
        for (int i = 1; i <= last; ++i) expected += std::to_string(i) + "\r\n";
        EXPECT_GT(body.size(), 8'000'000u);
        EXPECT_TRUE(body == expected) << "got " << body.size() << " bytes, expected " << expected.size();

        auto events = harness->events("pty-data-" + id);
        ASSERT_GE(events.size(), 2u);
        const double span = events.back()["t"].get<double>() - events.front()["t"].get<double>();
        EXPECT_LE(static_cast<double>(events.size()), span / 16.0 + 2) << events.size() << " events in " << span << " ms";
    }
}

// A page that acknowledges nothing holds the program up near the high watermark, in both kinds
// of terminal; acknowledging what arrived lets the rest through, to the end.
TEST_F(DaemonTerminals, OutputStopsAboveTheWatermarkUntilThePageAcknowledgesIt) {
    harness.reset();
    harness.emplace(bin / "pty_harness", home.path() / "harness.log", "--no-ack");
    const std::vector<std::string> ids = {"session-inproc", "session-daemon"};
    ASSERT_EQ(create_inproc(ids[0])["ok"], ok(ids[0]));
    ASSERT_EQ(create(ids[1], "held")["ok"], ok(ids[1]));
    // Plain ASCII: a character is a byte. Past the watermark, whatever it is.
    const std::size_t high = FLOW_HIGH_WATERMARK;
    const std::size_t flood = high + 1'000'000;
    for (const auto& id : ids)
        harness->call(
            {{"cmd", "write_pty"}, {"id", id}, {"data", fmt::format("yes flood | head -c {}; echo AFTER_$((1+1))\r", flood)}});
    for (const auto& id : ids) ASSERT_TRUE(test::wait_until([&] { return harness->data(id).size() > high; }, 30s)) << id;

    // Held: no more than one read or frame beyond the watermark, however long it waits.
    std::this_thread::sleep_for(1s);
    for (const auto& id : ids) {
        const std::string text = harness->data(id);
        EXPECT_LE(text.size(), high + 65'536 + 4'096) << id;
        EXPECT_EQ(text.find("AFTER_2"), std::string::npos) << id;
    }

    std::map<std::string, std::size_t> acked;
    const auto all_through = [&] {
        bool ended = true;
        for (const auto& id : ids) {
            const std::string text = harness->data(id);
            if (text.size() > acked[id]) harness->send({{"cmd", "ack_pty"}, {"id", id}, {"count", text.size() - acked[id]}});
            acked[id] = text.size();
            ended = ended && text.find("AFTER_2") != std::string::npos;
        }
        return ended;
    };
    EXPECT_TRUE(test::wait_until(all_through, 60s));
    EXPECT_GE(acked[ids[0]], flood);
}

TEST_F(DaemonTerminals, TheDaemonKilledUnderATabReattachesToTheStoredSessionWithoutDoubledHistory) {
    ASSERT_EQ(create("session-1", "keep")["ok"], ok("session-1"));
    harness->call({{"cmd", "write_pty"}, {"id", "session-1"}, {"data", "echo before-$((6*7))\r"}});
    ASSERT_TRUE(harness->wait_data("session-1", "before-42"));
    // The daemon saves the session's output every few seconds.
    ASSERT_TRUE(test::wait_until(
        [&] {
            auto saved = platform::read_file(store("keep") / "scrollback.bin");
            return saved && saved->find("before-42") != std::string::npos;
        },
        10s));

    crash_daemon();
    ASSERT_TRUE(harness->wait_event("pty-exit-session-1", 30s)) << harness->log();
    // The notice, a new daemon, the cleared view, the stored history once, and the end.
    const std::string after = data_from("session-1", notice(1));
    ASSERT_TRUE(after.starts_with(notice(1) + CLEAR)) << Json(after).dump();
    EXPECT_EQ(count(after, "before-42"), 1u) << Json(after).dump();
    EXPECT_EQ(count(after, "[reconnecting"), 1u);
    const std::string log = harness->log();
    EXPECT_NE(log.find("[pty] daemon worker exited for id=session-1 clean=false\n"), std::string::npos) << log;
    EXPECT_EQ(count(log, "[mux] spawned daemon: "), 2u) << log;
    EXPECT_NE(log.find("[pty] reattached to session 'keep'\n"), std::string::npos) << log;
    // Written just after the exit event.
    EXPECT_TRUE(logged("[pty] daemon worker exited for id=session-1 clean=true\n")) << harness->log();
}

TEST_F(DaemonTerminals, WithTheDaemonProgramGoneFiveNoticesAtGrowingDelaysThenTheLastWord) {
    ASSERT_EQ(create("session-1", "lost")["ok"], ok("session-1"));
    fs::remove(bin / "zeph-mux");
    crash_daemon();
    ASSERT_TRUE(harness->wait_data("session-1", GIVE_UP, 60s)) << harness->log();

    std::vector<double> at;
    std::vector<std::string> notices;
    for (const auto& e : harness->events("pty-data-session-1")) {
        const std::string payload = e["payload"];
        if (payload.find("\x1b[33m") != std::string::npos || payload == GIVE_UP) {
            notices.push_back(payload);
            at.push_back(e["t"]);
        }
    }
    ASSERT_EQ(notices, (std::vector<std::string>{notice(1), notice(2), notice(3), notice(4), notice(5), GIVE_UP}));
    // Each wait, plus the 300 ms of a connection attempt that finds nobody.
    const double delays[] = {500, 1000, 2000, 4000, 8000};
    for (int n = 0; n < 5; ++n) {
        const double gap = at[n + 1] - at[n];
        EXPECT_GE(gap, delays[n] + 250) << "after notice " << n + 1;
        EXPECT_LT(gap, delays[n] + 2000) << "after notice " << n + 1;
    }
    const std::string log = harness->log();
    for (int n = 1; n <= 5; ++n)
        EXPECT_NE(log.find("[pty] reattach attempt " + std::to_string(n) +
                           " failed (ensure_daemon): zeph-mux binary not found next to the current executable\n"),
                  std::string::npos)
            << log;
    EXPECT_TRUE(harness->events("pty-exit-session-1").empty());
    EXPECT_EQ(harness->call({{"cmd", "write_pty"}, {"id", "session-1"}, {"data", "x"}})["error"], "daemon worker channel closed");
    EXPECT_EQ(harness->call({{"cmd", "resize_pty"}, {"id", "session-1"}, {"rows", 30}, {"cols", 90}})["ok"], nullptr);
}

TEST_F(DaemonTerminals, ASessionThatIsGoneEndsItsTab) {
    // Killed while attached: the daemon says Exited.
    ASSERT_EQ(create("session-1", "doomed")["ok"], ok("session-1"));
    EXPECT_EQ(harness->call({{"cmd", "kill_daemon_session"}, {"name", "doomed"}})["ok"], nullptr);
    ASSERT_TRUE(harness->wait_event("pty-exit-session-1"));
    EXPECT_EQ(harness->data("session-1").find("[reconnecting"), std::string::npos);

    // Its daemon gone and nothing stored: the refusal of the re-attach ends the tab at once.
    ASSERT_EQ(create("session-2", "vanish")["ok"], ok("session-2"));
    crash_daemon();
    ASSERT_TRUE(harness->wait_data("session-2", notice(1)));
    fs::remove_all(store("vanish"));
    ASSERT_TRUE(harness->wait_event("pty-exit-session-2", 20s)) << harness->log();
    EXPECT_TRUE(logged("[pty] reattach attempt 1 rejected: no session 'vanish'\n")) << harness->log();
    std::this_thread::sleep_for(1500ms);  // time enough for a second attempt, were there one
    EXPECT_EQ(harness->data("session-2").find(notice(2)), std::string::npos);
    EXPECT_EQ(harness->call({{"cmd", "write_pty"}, {"id", "session-2"}, {"data", "x"}})["error"], "daemon worker channel closed");
}

TEST_F(DaemonTerminals, TwoTabsCreatingOneNameAtOnceBothAttachToOneSession) {
    Json tab_a = {{"cmd", "create_pty"}, {"seq", "a"}, {"id", "session-1"},
                  {"rows", 24},          {"cols", 80}, {"persistentName", "twin"}};
    Json tab_b = tab_a;
    tab_b["seq"] = "b";
    tab_b["id"] = "session-2";
    harness->send({{"cmd", "together"}, {"commands", {tab_a, tab_b}}});
    std::vector<Json> replies;
    ASSERT_TRUE(harness->wait([&](const Json& line) {
        if (line.value("reply", "") == "create_pty") replies.push_back(line);
        return replies.size() == 2;
    }));
    for (const auto& r : replies) EXPECT_TRUE(r.contains("ok")) << r.dump();
    EXPECT_TRUE(logged("[pty] Session 'twin' exists, attaching to it\n")) << harness->log();

    auto sessions = list()["ok"];
    EXPECT_EQ(std::count_if(sessions.begin(), sessions.end(), [](const Json& e) { return e["name"] == "twin"; }), 1);
    harness->call({{"cmd", "write_pty"}, {"id", "session-1"}, {"data", "echo tw-$((2+3))\r"}});
    EXPECT_TRUE(harness->wait_data("session-1", "tw-5"));
    EXPECT_TRUE(harness->wait_data("session-2", "tw-5"));
}

TEST_F(DaemonTerminals, SessionCommandsAnswerAndFailWithTheirTexts) {
    // No daemon yet: the list starts one, and it knows nothing.
    EXPECT_EQ(list()["ok"], Json::array());

    ASSERT_EQ(create("session-1", "listed", {{"title", "T1"}, {"toolId", "claude"}, {"cwd", work.string()}})["ok"],
              ok("session-1"));
    auto entry = listed("listed");
    ASSERT_TRUE(entry);
    std::vector<std::string> keys;
    for (auto it = entry->begin(); it != entry->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "cwd", "created_at", "last_updated", "attached", "live", "title", "tool_id",
                                              "origin", "platform"}));
    EXPECT_EQ((*entry)["cwd"], work.string());
    EXPECT_EQ((*entry)["attached"], true);
    EXPECT_EQ((*entry)["live"], true);
    EXPECT_EQ((*entry)["tool_id"], "claude");
    EXPECT_EQ((*entry)["origin"], "desktop");

    EXPECT_EQ(harness->call({{"cmd", "update_daemon_session"}, {"name", "listed"}, {"toolId", "codex"}})["ok"], nullptr);
    entry = listed("listed");
    ASSERT_TRUE(entry);
    EXPECT_EQ((*entry)["tool_id"], "codex");
    EXPECT_EQ((*entry)["title"], "T1");
    EXPECT_EQ(harness->call({{"cmd", "update_daemon_session"}, {"name", "nope"}, {"title", "x"}})["error"],
              "update_daemon_session: no live session 'nope'");

    EXPECT_EQ(harness->call({{"cmd", "get_session_cwd"}, {"session", "listed"}})["ok"], work.string());
    for (const char* name : {"unknown", "../listed", ""})
        EXPECT_EQ(harness->call({{"cmd", "get_session_cwd"}, {"session", name}})["error"], "CWD not available for this session")
            << name;

    for (const char* name : {"a b", "a.b", "../x"})
        EXPECT_EQ(harness->call({{"cmd", "kill_session"}, {"name", name}})["error"], "Invalid session name") << name;
    EXPECT_EQ(harness->call({{"cmd", "kill_session"}, {"name", "caf\xc3\xa9"}})["ok"], nullptr);
    // A tab's name the store cannot keep, or its title past the limit, is refused as such.
    EXPECT_EQ(create("session-9", "my.project")["error"],
              "invalid session name: '.' is not allowed; use 1 to 120 ASCII letters, digits, '-' or '_'");
    EXPECT_EQ(create("session-9", "titled", {{"title", std::string(1025, 't')}})["error"],
              "title too long: 1025 bytes, the limit is 1024");
    EXPECT_FALSE(listed("titled"));
    EXPECT_EQ(harness->call({{"cmd", "kill_daemon_session"}, {"name", "listed"}})["ok"], nullptr);
    EXPECT_TRUE(harness->wait_event("pty-exit-session-1"));
    EXPECT_FALSE(listed("listed"));

    // The daemon stopped and not to be started: the folder still comes from the store.
    ASSERT_EQ(create("session-2", "kept", {{"cwd", work.string()}})["ok"], ok("session-2"));
    EXPECT_EQ(harness->call({{"cmd", "close_pty"}, {"id", "session-2"}})["ok"], nullptr);
    fs::remove(bin / "zeph-mux");
    reaper.end();
    EXPECT_EQ(harness->call({{"cmd", "get_session_cwd"}, {"session", "kept"}})["ok"], work.string());
    const std::string gone = "zeph-mux binary not found next to the current executable";
    EXPECT_EQ(list()["error"], "list_daemon_sessions: " + gone);
    EXPECT_EQ(harness->call({{"cmd", "kill_daemon_session"}, {"name", "kept"}})["error"], "kill_daemon_session: " + gone);
    EXPECT_EQ(harness->call({{"cmd", "update_daemon_session"}, {"name", "kept"}})["error"], "update_daemon_session: " + gone);
    EXPECT_EQ(harness->call({{"cmd", "kill_session"}, {"name", "kept"}})["ok"], nullptr);
    EXPECT_TRUE(logged("[pty] send_kill('kept') failed (ignored): " + gone + "\n")) << harness->log();
}

// A session that reads nothing: its tab's input waits, up to 16 MiB, and then a write is refused
// rather than held; another tab still gets its input through.
TEST_F(DaemonTerminals, AStalledSessionsTabRefusesInputPast16MiB) {
    ASSERT_EQ(create("stalled", "stalled")["ok"], ok("stalled"));
    harness->call({{"cmd", "write_pty"}, {"id", "stalled"}, {"data", "stty raw -echo; echo RAW_\"READY\"; sleep 300\r"}});
    ASSERT_TRUE(harness->wait_data("stalled", "RAW_READY")) << harness->data("stalled");
    std::string refused;
    int accepted = 0;
    for (int i = 0; i < 8 && refused.empty(); ++i) {
        auto reply = harness->call({{"cmd", "write_pty"}, {"id", "stalled"}, {"data", std::string(4 << 20, 'x')}});
        if (reply.contains("error")) refused = reply["error"];
        else
            ++accepted;
    }
    EXPECT_EQ(refused, "terminal input buffer full");
    EXPECT_GE(accepted, 4) << "refused before 16 MiB were waiting";

    ASSERT_EQ(create("other", "other")["ok"], ok("other"));
    harness->call({{"cmd", "write_pty"}, {"id", "other"}, {"data", "echo other-$((6*7))\r"}});
    EXPECT_TRUE(harness->wait_data("other", "other-42")) << harness->data("other");
}

}  // namespace
}  // namespace zeph::pty
