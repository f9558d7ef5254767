#include "pty/pty_state.h"

#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "pty/create.h"
#include "pty/inproc.h"
#include "pty/recording_sink.h"
#include "testing/pid_namespace.h"
#include "testing/run_sync.h"
#include "testing/temp_home.h"
#include "testing/wait.h"

namespace zeph::pty {
namespace {

namespace fs = std::filesystem;
using test::RecordingSink;

// Terminals run bash from a clean home, whatever the machine's own settings.
class Terminals : public ::testing::Test {
protected:
    Terminals() {
        home.set("SHELL", "/bin/bash");
        home.set("PATH", "/usr/bin:/bin");
    }

    void create(const std::string& id, std::uint16_t rows = 24, std::uint16_t cols = 80,
                std::optional<std::string> cwd = std::nullopt) {
        CreatePtyArgs args;
        args.id = id;
        args.rows = rows;
        args.cols = cols;
        args.cwd = std::move(cwd);
        auto created = test::run_sync(io, create_pty(sink, state, args));
        ASSERT_TRUE(created) << created.error().message;
        EXPECT_EQ(created->id, id);
    }
    void write(const std::string& id, const std::string& data) {
        auto r = write_pty(state, id, data);
        ASSERT_TRUE(r) << r.error().message;
    }

    test::TempHome home;
    boost::asio::io_context io;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    PtyState state;
};

TEST_F(Terminals, ShellSeesTheCreatedThenTheResizedSize) {
    create("session-1", 30, 100);
    write("session-1", "stty size\r");
    ASSERT_TRUE(sink->wait_for_data("session-1", "30 100")) << sink->data("session-1");
    ASSERT_TRUE(resize_pty(state, "session-1", 40, 120));
    write("session-1", "stty size\r");
    EXPECT_TRUE(sink->wait_for_data("session-1", "40 120")) << sink->data("session-1");
}

TEST_F(Terminals, FolderAndEnvironmentReachTheShell) {
    home.set("ZEPH_TAB_MARK", "mark-7");
    home.set("TERM", "xterm");  // the terminal the program was started from
    const fs::path work = home.path() / "project";
    fs::create_directories(work);
    create("session-1", 24, 200, work.string());
    write("session-1", "echo \"A${ZEPH_TAB_MARK}B:$PWD:$TERM:$COLORTERM\"\r");
    EXPECT_TRUE(sink->wait_for_data("session-1", "Amark-7B:" + work.string() + ":xterm-256color:truecolor"))
        << sink->data("session-1");

    // A folder that does not exist: the terminal starts anyway, at home.
    create("session-2", 24, 200, (home.path() / "missing").string());
    write("session-2", "echo \"A${ZEPH_TAB_MARK}B:$PWD\"\r");
    EXPECT_TRUE(sink->wait_for_data("session-2", "Amark-7B:" + (home.path() / "home").string())) << sink->data("session-2");
}

TEST_F(Terminals, UnknownIdsAreNotFoundExceptForClose) {
    EXPECT_EQ(write_pty(state, "nope", "x").error().message, "Session not found");
    EXPECT_EQ(resize_pty(state, "nope", 1, 1).error().message, "Session not found");
    EXPECT_TRUE(close_pty(state, "nope"));
}

TEST_F(Terminals, CloseEndsAShellThatHasABackgroundJob) {
    create("session-1");
    write("session-1", "sleep 300 & echo \"pids $$ $! \"\r");
    ASSERT_TRUE(sink->wait_for_data("session-1", " \r\n")) << sink->data("session-1");
    const std::string text = sink->data("session-1");
    auto at = text.rfind("pids ");
    ASSERT_NE(at, std::string::npos);
    long shell = 0, job = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + at, "pids %ld %ld", &shell, &job), 2) << text;

    ASSERT_TRUE(close_pty(state, "session-1"));
    EXPECT_FALSE(*state.find("session-1"));  // gone before the exit event
    EXPECT_TRUE(sink->wait_for_count("pty-exit-session-1", 1));
    EXPECT_TRUE(sink->named("pty-exit-session-1")[0].payload.is_null());
    // The shell was ours to reap; the job went with it.
    EXPECT_TRUE(test::wait_until([&] { return test::process_state(shell) == 0; }));
    EXPECT_TRUE(test::wait_until([&] { return test::process_ended(job); }));
}

// Typed into a shell, prints its pid as "PID=<pid>;" (the echoed command line holds no "PID=").
constexpr const char* kPrintPid = "echo \"P\"\"ID=$$;\"";

// The pid from output that holds kPrintPid's line, or 0.
long pid_in(const std::string& text) {
    auto at = text.find("PID=");
    long pid = 0;
    if (at == std::string::npos || std::sscanf(text.c_str() + at, "PID=%ld;", &pid) != 1) return 0;
    return pid;
}

TEST_F(Terminals, ReplacingAnIdEndsTheOlderTerminalWithoutItsExitShowingInTheNewOne) {
    create("session-1");
    write("session-1", std::string(kPrintPid) + "\r");
    ASSERT_TRUE(sink->wait_for_data("session-1", "PID=")) << sink->data("session-1");
    ASSERT_TRUE(sink->wait_for_data("session-1", ";\r\n")) << sink->data("session-1");
    const long older = pid_in(sink->data("session-1"));
    ASSERT_GT(older, 0);

    create("session-1");
    EXPECT_TRUE(test::wait_until([&] { return test::process_state(older) == 0; }));
    write("session-1", "echo still-\"here\"\r");
    EXPECT_TRUE(sink->wait_for_data("session-1", "still-here"));
    EXPECT_TRUE(sink->named("pty-exit-session-1").empty());
    ASSERT_TRUE(close_pty(state, "session-1"));
    EXPECT_TRUE(sink->wait_for_count("pty-exit-session-1", 1));
}

// A terminal's shell has ended and been reaped, and its pid went to the leader of an unrelated
// session: closing the terminal hangs up only what was its own.
TEST_F(Terminals, CloseAfterTheShellEndedSparesTheSessionThatGotItsPid) {
    if (!test::in_own_pid_namespace()) return test::rerun_in_own_pid_namespace();
    create("session-1");
    write("session-1", std::string(kPrintPid) + "; exit\r");
    ASSERT_TRUE(sink->wait_for_count("pty-exit-session-1", 1));
    const long shell = pid_in(sink->data("session-1"));
    ASSERT_GT(shell, 0) << sink->data("session-1");
    ASSERT_TRUE(test::wait_until([&] { return test::process_state(shell) == 0; }));

    test::Bystander other(static_cast<pid_t>(shell));
    ASSERT_TRUE(other.started());
    ASSERT_TRUE(close_pty(state, "session-1"));
    EXPECT_TRUE(other.alive()) << "the hang-up reached the unrelated session";
}

// A page's listeners on a real event bus whose queue the test drains by hand.
struct PageBus {
    std::vector<framework::PageDelivery> delivered;
    std::shared_ptr<framework::EventBus> bus = std::make_shared<framework::EventBus>(
        [] {},
        [this](const std::string&, std::vector<framework::PageDelivery> items) {
            for (auto& item : items) delivered.push_back(std::move(item));
        });
    std::string text(const std::string& event) const {
        std::string out;
        for (auto& d : delivered)
            if (d.event == event && d.payload->value.is_string()) out += d.payload->value.get<std::string>();
        return out;
    }
    std::size_t count(const std::string& event) const {
        std::size_t n = 0;
        for (auto& d : delivered) n += d.event == event;
        return n;
    }
};

TEST_F(Terminals, ANewPageClosesTheOldPagesTerminalsAndNothingOfThemReachesIt) {
    PageBus page;
    for (const char* event : {"pty-data-session-1", "pty-exit-session-1", "pty-data-session-2"})
        page.bus->listen_page("main", event, 1);
    CreatePtyArgs args;
    args.rows = 24;
    args.cols = 80;
    for (const char* id : {"session-1", "session-2"}) {
        args.id = id;
        ASSERT_TRUE(test::run_sync(io, create_pty(page.bus, state, args)));
    }
    ASSERT_TRUE(write_pty(state, "session-1", std::string(kPrintPid) + "; while :; do echo tick; sleep 0.01; done\r"));
    ASSERT_TRUE(test::wait_until([&] {
        page.bus->drain();
        return page.text("pty-data-session-1").find("tick\r\n") != std::string::npos;
    }));
    const long pid = pid_in(page.text("pty-data-session-1"));
    ASSERT_GT(pid, 0);

    // Output keeps coming while the reload begins: what is queued and what follows both go.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    page.delivered.clear();
    ASSERT_TRUE(close_page_terminals(state, *page.bus));
    EXPECT_FALSE(*state.find("session-1"));
    EXPECT_FALSE(*state.find("session-2"));
    EXPECT_TRUE(test::wait_until([&] { return test::process_state(pid) == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    page.bus->drain();
    EXPECT_TRUE(page.delivered.empty()) << page.delivered.size() << " events of the old page";

    // The new page's terminal of the same id is heard as usual.
    args.id = "session-1";
    ASSERT_TRUE(test::run_sync(io, create_pty(page.bus, state, args)));
    ASSERT_TRUE(write_pty(state, "session-1", "echo fresh-\"one\"\r"));
    EXPECT_TRUE(test::wait_until([&] {
        page.bus->drain();
        return page.text("pty-data-session-1").find("fresh-one") != std::string::npos;
    }));
    EXPECT_EQ(page.count("pty-exit-session-1"), 0u);
}

// A reload while a creation is under way: the old page's terminal must not take the id that
// the new page's first tab uses again.
TEST_F(Terminals, ATerminalMadeForAPageThatHasGoneIsClosedAndDropped) {
    auto page = state.page();
    ASSERT_TRUE(page);
    ASSERT_TRUE(state.close_all());
    auto late = spawn_inproc_pty(sink, state, "session-1", 24, 80, std::nullopt, *page);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message, "the page that asked for this terminal has gone");
    EXPECT_EQ(state.find("session-1").value(), nullptr);

    create("session-1");
    write("session-1", "echo new-$((6*7))\r");
    EXPECT_TRUE(sink->wait_for_data("session-1", "new-42")) << sink->data("session-1");
}

TEST_F(Terminals, ACharacterSplitAcrossReadsArrivesWhole) {
    create("session-1");
    write("session-1", "printf '[\\342\\202'; sleep 0.2; printf '\\254]\\n'\r");
    ASSERT_TRUE(sink->wait_for_data("session-1", "[\xE2\x82\xAC]")) << sink->data("session-1");
    EXPECT_EQ(sink->data("session-1").find("\xEF\xBF\xBD"), std::string::npos);
}

TEST_F(Terminals, OutputAfterAnInvalidByteStillArrives) {
    create("session-1");
    write("session-1", "printf 'a\\377b\\n'; echo AFTER_\"MARK\"\r");
    EXPECT_TRUE(sink->wait_for_data("session-1", "AFTER_MARK")) << sink->data("session-1");
    EXPECT_NE(sink->data("session-1")
                  .find("a\xEF\xBF\xBD"
                        "b"),
              std::string::npos);
}

TEST_F(Terminals, APersistentSessionWithNoDaemonToStartFailsAndStoresNothing) {
    CreatePtyArgs args;
    args.id = "session-1";
    args.rows = 24;
    args.cols = 80;
    args.persistent_name = "work";
    auto created = test::run_sync(io, create_pty(sink, state, args));
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message,
              "zeph-mux daemon unreachable: ensure_daemon: zeph-mux binary not found next to the current executable");
    EXPECT_FALSE(*state.find("session-1"));
}

class ThrowingSession : public PtySession {
public:
    Expected<void> write(std::string_view) override { return {}; }
    Expected<void> resize(std::uint16_t, std::uint16_t) override { throw std::runtime_error("broken"); }
    void close() override {}
    void acknowledge(std::size_t) override {}
};

TEST(PtyTable, AFailureInsideTheLockBreaksItForGood) {
    PtyState state;
    ASSERT_TRUE(state.insert("x", std::make_shared<ThrowingSession>()));
    EXPECT_ANY_THROW(resize_pty(state, "x", 1, 1));
    const std::string poisoned = "poisoned lock: another task failed inside";
    EXPECT_EQ(write_pty(state, "x", "a").error().message, poisoned);
    EXPECT_EQ(resize_pty(state, "x", 1, 1).error().message, poisoned);
    EXPECT_EQ(close_pty(state, "x").error().message, poisoned);
    EXPECT_EQ(state.insert("y", std::make_shared<ThrowingSession>()).error().message, poisoned);
}

TEST(PtyLog, SendsTheSystemFormOfTheDebugLog) {
    RecordingSink sink;
    const auto before =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    pty_log(sink, "Created new session 'work' tool_id=None");
    auto events = sink.named("debug-log");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["type"], "system");
    EXPECT_EQ(events[0].payload["message"], "[PTY] Created new session 'work' tool_id=None");
    EXPECT_GE(events[0].payload["timestamp"].get<long long>(), before);
}

}  // namespace
}  // namespace zeph::pty
