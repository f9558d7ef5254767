// The session list, kill all and update over real sessions and a real store in a private home.
#include "mux/daemon/listing/listing.h"

#include <filesystem>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "mux/daemon/scrollback/store.h"
#include "mux/daemon/session/spawn.h"
#include "platform/platform.h"
#include "testing/session_runtime.h"
#include "testing/temp_home.h"
#include "testing/wait.h"

namespace zeph::mux {
namespace {

namespace fs = std::filesystem;

class ListingTest : public ::testing::Test {
protected:
    void SetUp() override {
        home.set("SHELL", "/bin/bash");
        state = new_daemon_state(runtime.output());
    }
    void TearDown() override {
        for (const auto& name : snapshot_sessions(*state)) EXPECT_TRUE(terminate_session(*state, name)) << name;
    }

    // A stored session as an earlier daemon left it.
    void store_session(const std::string& name, std::int64_t last_updated, std::optional<std::string> cwd = "/w",
                       std::optional<std::string> title = std::nullopt, std::string origin = "cli",
                       std::optional<std::string> tool_id = std::nullopt) {
        auto held = state->store_locks->lock(name);
        store::create_session_store(held, cwd, title, tool_id, origin, "linux");
        auto meta = store::load_meta(name);
        ASSERT_TRUE(meta);
        meta->last_updated = last_updated;
        store::write_meta(held, *meta);
    }

    std::shared_ptr<Session> spawn(const std::string& name, std::optional<std::string> title = std::nullopt) {
        SpawnRequest request(name, home.path().string(), 24, 80);
        request.title = std::move(title);
        auto session = spawn_session(*state, request);
        EXPECT_TRUE(session) << (session ? "" : session.error().message);
        return session ? *session : nullptr;
    }

    ListEntry entry_of(const std::string& name) {
        for (auto& entry : build_session_list(*state))
            if (entry.name == name) return entry;
        ADD_FAILURE() << name << " is not listed";
        return {};
    }

    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& entry : build_session_list(*state)) out.push_back(entry.name);
        return out;
    }

    fs::path sessions_dir() { return home.path() / "data" / "ZephForge" / "sessions"; }

    test::TempHome home;
    test::SessionRuntime runtime;
    std::shared_ptr<DaemonState> state;
};

TEST_F(ListingTest, StoredSessionsNewestFirstThenByNameWithoutHiddenOrUnreadableOnes) {
    EXPECT_TRUE(build_session_list(*state).empty());
    store_session("x", 100);
    store_session("y", 200, "file://host/home/me%20too", "y");
    store_session("b", 100, std::nullopt, "Bee");
    store_session("a", 100);
    store_session("tab-claude", 300, std::nullopt, std::nullopt, "desktop", "claude");  // the desktop's own
    fs::create_directories(sessions_dir() / "broken");
    ASSERT_TRUE(platform::write_file_atomic(sessions_dir() / "broken" / "meta.json", "{"));

    const auto list = build_session_list(*state);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(names(), (std::vector<std::string>{"y", "a", "b", "x"}));
    EXPECT_EQ(list[0].cwd, "/home/me%20too") << "shown as a path, not decoded";
    EXPECT_EQ(list[0].title, std::nullopt) << "a title equal to the name";
    EXPECT_EQ(list[2].title, "Bee");
    EXPECT_EQ(list[2].cwd, std::nullopt);
    EXPECT_EQ(list[3].last_updated, 100);
    for (const auto& entry : list) {
        EXPECT_FALSE(entry.live);
        EXPECT_FALSE(entry.attached);
        EXPECT_EQ(entry.origin, "cli");
        EXPECT_EQ(entry.platform, "linux");
    }
}

TEST_F(ListingTest, LiveSessionsComeFirstAndOnceEvenWhenStored) {
    store_session("old", 100);
    ASSERT_TRUE(spawn("b"));
    ASSERT_TRUE(spawn("a", "Alpha"));
    const auto before = static_cast<std::int64_t>(store::now_unix_secs());
    const auto list = build_session_list(*state);
    const auto after = static_cast<std::int64_t>(store::now_unix_secs());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2].name, "old");
    for (int i : {0, 1}) {
        EXPECT_TRUE(list[i].live);
        EXPECT_GE(list[i].last_updated, before);
        EXPECT_LE(list[i].last_updated, after);
        EXPECT_EQ(list[i].cwd, home.path().string());
        EXPECT_EQ(list[i].origin, "desktop");
        EXPECT_EQ(list[i].platform, "linux");
    }
    // Read in one second they keep their name order.
    EXPECT_TRUE(list[0].last_updated > list[1].last_updated || list[0].name == "a");
    EXPECT_EQ(entry_of("a").title, "Alpha");
    EXPECT_FALSE(entry_of("a").attached);

    // An attached client counts while its receiving end is there.
    boost::asio::io_context io;
    auto channel = ClientChannel::make(io.get_executor());
    auto session = find_live_session(*state, "a");
    register_client(*session, std::move(channel.sender));
    EXPECT_TRUE(entry_of("a").attached);
    { ClientReceiver gone = std::move(channel.receiver); }
    EXPECT_FALSE(entry_of("a").attached);
}

TEST_F(ListingTest, UpdateChangesMemoryAndMetaJsonAndKillAllLeavesNothing) {
    auto session = spawn("s", "First");
    ASSERT_TRUE(session);
    apply_update(*state, *session, std::string("Second"), std::nullopt);
    EXPECT_EQ(session->title->get(), "Second");
    EXPECT_EQ(session->tool_id->get(), std::nullopt);
    EXPECT_EQ(store::load_meta("s")->title, "Second");
    EXPECT_EQ(store::load_meta("s")->tool_id, std::nullopt);
    apply_update(*state, *session, std::nullopt, std::string("codex"));
    EXPECT_EQ(store::load_meta("s")->title, "Second");
    EXPECT_EQ(store::load_meta("s")->tool_id, "codex");
    EXPECT_EQ(build_session_list(*state)[0].title, "Second");

    ASSERT_TRUE(spawn("t"));
    store_session("offline", 5);
    store_session("tab-codex", 5, std::nullopt, std::nullopt, "desktop", "codex");
    ASSERT_TRUE(terminate_all_sessions(*state));
    EXPECT_TRUE(snapshot_sessions(*state).empty());
    EXPECT_TRUE(fs::is_empty(sessions_dir()));
    EXPECT_TRUE(build_session_list(*state).empty());
    EXPECT_TRUE(test::wait_until([&] { return session->exited->is_set(); }));

    // A killed session's record writes nothing more.
    apply_update(*state, *session, std::string("Third"), std::nullopt);
    EXPECT_FALSE(fs::exists(sessions_dir() / "s"));
}

// However many sessions the store holds, a List reply fits one frame: the oldest give way.
TEST(ListingFrame, TheReplyKeepsTheNewestSessionsThatFit) {
    std::vector<ListEntry> sessions;
    for (std::string name : {"c", "b", "a"}) sessions.emplace_back(name, std::string(100, 'w'), 1, 2, false, false);
    auto whole = encode_session_list(sessions, 8 * 1024 * 1024);
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, *encode_payload(ListResultPayload(sessions))) << "the writer's own bytes";

    auto cut = encode_session_list(sessions, whole->size() - 1);
    ASSERT_TRUE(cut);
    auto kept = decode_payload<ListResultPayload>(*cut);
    ASSERT_TRUE(kept) << *cut;
    ASSERT_EQ(kept->sessions.size(), 2u);
    EXPECT_EQ(kept->sessions[0].name, "c");
    EXPECT_EQ(kept->sessions[1].name, "b");
    EXPECT_EQ(*encode_session_list(sessions, 20), R"({"sessions":[]})");
}

}  // namespace
}  // namespace zeph::mux
