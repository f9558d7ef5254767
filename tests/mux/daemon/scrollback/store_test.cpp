#include "mux/daemon/scrollback/store.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mux/protocol/session_rules.h"
#include "platform/platform.h"
#include "testing/temp_home.h"

namespace zeph::store {
namespace {

using ::testing::HasSubstr;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

class Store : public ::testing::Test {
protected:
    fs::path sessions() const { return home.path() / "data" / "ZephForge" / "sessions"; }
    fs::path folder(const std::string& name) const { return sessions() / name; }
    std::string read(const fs::path& path) const { return platform::read_file(path).value_or("<missing>"); }
    static unsigned mode_of(const fs::path& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    void create(const std::string& name, std::optional<std::string> cwd = std::nullopt) {
        auto held = locks.lock(name);
        create_session_store(held, cwd, std::nullopt, std::nullopt, "desktop", "linux");
    }
    void put_meta(const ScrollbackMeta& meta) {
        auto held = locks.lock(meta.name);
        write_meta(held, meta);
    }
    void save(const std::string& name, std::string_view bytes) {
        auto held = locks.lock(name);
        write_scrollback(held, bytes);
    }
    void remove(const std::string& name) {
        auto held = locks.lock(name);
        EXPECT_TRUE(remove_session_store(held)) << name;
    }
    std::vector<std::string> entries_of(const fs::path& dir) const {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TempHome home;
    StoreLocks locks;
};

TEST_F(Store, FolderFollowsTheLocalDataFolderAndCreatesNothing) {
    EXPECT_EQ(sessions_dir(), sessions());
    EXPECT_EQ(session_dir("work"), folder("work"));
    EXPECT_FALSE(fs::exists(home.path() / "data" / "ZephForge"));
    home.unset("XDG_DATA_HOME");
    EXPECT_EQ(sessions_dir(), home.path() / "home" / ".local" / "share" / "ZephForge" / "sessions");
}

TEST_F(Store, NamesOutsideTheAlphabetAreRefusedByEveryOperation) {
    const std::string longest(120, 'a');
    create(longest);
    EXPECT_TRUE(load_meta(longest));
    EXPECT_EQ(session_dir("Az09-_"), folder("Az09-_"));

    for (std::string bad : {std::string(121, 'a'), std::string(), std::string("a.b"), std::string("a b"), std::string("a\\b"),
                            std::string("a/b"), std::string(".."), std::string("caf\xC3\xA9")}) {
        EXPECT_EQ(session_dir(bad), std::nullopt) << bad;
        auto held = locks.lock(bad);
        create_session_store(held, "/x", std::nullopt, std::nullopt, "desktop", "linux");
        write_meta(held, ScrollbackMeta{.name = bad});
        write_scrollback(held, "output");
        EXPECT_TRUE(remove_session_store(held)) << bad;
        EXPECT_EQ(load_meta(bad), std::nullopt) << bad;
        EXPECT_EQ(load_scrollback(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(entries_of(sessions()), std::vector<std::string>{longest});
}

TEST_F(Store, TheNameRuleSaysWhatIsWrongAndWhatIsAllowed) {
    const std::string allowed = "; use 1 to 120 ASCII letters, digits, '-' or '_'";
    struct Row {
        std::string name;
        std::string why;  // empty: kept
    } rows[] = {
        {"Az09-_", ""},
        {std::string(120, 'a'), ""},
        {"", "it is empty"},
        {std::string(121, 'a'), "it is 121 bytes long"},
        {std::string(300, 'a'), "it is 300 bytes long"},
        {std::string("a\0b", 3), "byte 0x00 is not allowed"},
        {"../x", "'.' is not allowed"},
        {"my.project", "'.' is not allowed"},
        {"my work", "a space is not allowed"},
        {"a/b", "'/' is not allowed"},
        {"caf\xC3\xA9", "byte 0xC3 is not allowed"},
        {"e\x1b[2J", "byte 0x1B is not allowed"},
    };
    for (const auto& row : rows) {
        auto checked = mux::check_session_name(row.name);
        EXPECT_EQ(checked.has_value(), row.why.empty()) << row.name;
        // The rule and the store agree.
        EXPECT_EQ(session_dir(row.name).has_value(), row.why.empty()) << row.name;
        if (!checked) {
            EXPECT_EQ(checked.error().kind, ErrorKind::InvalidInput);
            EXPECT_EQ(checked.error().message, "invalid session name: " + row.why + allowed);
        }
    }
}

TEST_F(Store, TitlesHaveALimitAndLongerStoredOnesAreReadCut) {
    EXPECT_TRUE(mux::check_title(std::string(mux::MAX_TITLE_BYTES, 't')));
    auto refused = mux::check_title(std::string(2 * 1024 * 1024, 't'));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "title too long: 2097152 bytes, the limit is 1024");

    // Cut at a character boundary: a two-byte character across the limit goes whole.
    EXPECT_EQ(mux::cut_title(std::string(1023, 't') + "\xC3\xA9\xC3\xA9"), std::string(1023, 't'));
    EXPECT_EQ(mux::cut_title(std::string(1022, 't') + "\xC3\xA9\xC3\xA9"), std::string(1022, 't') + "\xC3\xA9");
    EXPECT_EQ(mux::cut_title("short"), "short");

    create("s");
    const std::string long_title(4 * 1024 * 1024, 'x');
    auto held = locks.lock("s");
    write_meta(held, ScrollbackMeta{.name = "s", .created_at = 1, .last_updated = 2, .title = long_title});
    EXPECT_EQ(load_meta("s")->title, std::string(mux::MAX_TITLE_BYTES, 'x'));
}

TEST_F(Store, MetaJsonHasItsExactBytes) {
    put_meta(ScrollbackMeta{});  // nameless: refused, nothing written
    create("plain");
    put_meta({.name = "plain", .created_at = 1700000000, .last_updated = -5});
    EXPECT_EQ(read(folder("plain") / "meta.json"),
              "{\n"
              "  \"name\": \"plain\",\n"
              "  \"cwd\": null,\n"
              "  \"created_at\": 1700000000,\n"
              "  \"last_updated\": -5\n"
              "}");

    put_meta({.name = "plain",
              .cwd = "C:\\Users\\me",
              .created_at = 1,
              .last_updated = 2,
              .title = "say \"hi\"\n\t\x01/caf\xC3\xA9",
              .tool_id = "claude",
              .origin = "desktop",
              .platform = "linux"});
    EXPECT_EQ(read(folder("plain") / "meta.json"),
              "{\n"
              "  \"name\": \"plain\",\n"
              "  \"cwd\": \"C:\\\\Users\\\\me\",\n"
              "  \"created_at\": 1,\n"
              "  \"last_updated\": 2,\n"
              "  \"title\": \"say \\\"hi\\\"\\n\\t\\u0001/caf\xC3\xA9\",\n"
              "  \"tool_id\": \"claude\",\n"
              "  \"origin\": \"desktop\",\n"
              "  \"platform\": \"linux\"\n"
              "}");
    EXPECT_EQ(load_meta("plain")->title, "say \"hi\"\n\t\x01/caf\xC3\xA9");
}

TEST_F(Store, CreationWritesTheFirstMetaWithOriginAndPlatform) {
    auto before = static_cast<std::int64_t>(now_unix_secs());
    {
        auto held = locks.lock("work");
        create_session_store(held, "/home/me", "Work", "codex", "desktop", "linux");
    }
    auto meta = load_meta("work");
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->name, "work");
    EXPECT_EQ(meta->cwd, "/home/me");
    EXPECT_EQ(meta->title, "Work");
    EXPECT_EQ(meta->tool_id, "codex");
    EXPECT_EQ(meta->origin, "desktop");
    EXPECT_EQ(meta->platform, "linux");
    EXPECT_GE(meta->created_at, before);
    EXPECT_LE(meta->created_at, meta->last_updated);
    EXPECT_LE(meta->last_updated, static_cast<std::int64_t>(now_unix_secs()));
    EXPECT_EQ(entries_of(folder("work")), std::vector<std::string>{"meta.json"});
}

TEST_F(Store, ReadingMetaIsStrict) {
    const std::string base = R"("name":"s","created_at":1,"last_updated":2)";
    struct Row {
        std::string json;
        bool loads;
    } rows[] = {
        {"{" + base + "}", true},
        {"{" + base + R"(,"extra":{"deep":[1,2]}})", true},
        {"{" + base + R"(,"cwd":null})", true},
        {R"({"name":"s","created_at":-7,"last_updated":-9223372036854775808})", true},
        {R"({"name":"s","created_at":9223372036854775807,"last_updated":0})", true},
        {"{" + base + "}\n", true},
        {"  {" + base + "} \t\r\n ", true},
        {R"({"name":"s","last_updated":2})", false},
        {R"({"created_at":1,"last_updated":2})", false},
        {R"({"name":"s","created_at":1.5,"last_updated":2})", false},
        {R"({"name":"s","created_at":1.0,"last_updated":2})", false},
        {R"({"name":"s","created_at":1e3,"last_updated":2})", false},
        {R"({"name":"s","created_at":9223372036854775808,"last_updated":2})", false},
        {R"({"name":"s","created_at":-9223372036854775809,"last_updated":2})", false},
        {R"({"name":"s","created_at":"1","last_updated":2})", false},
        {R"({"name":7,"created_at":1,"last_updated":2})", false},
        {"{" + base + R"(,"title":5})", false},
        {"{" + base + R"(,"cwd":["/x"]})", false},
        {"{" + base + R"(,"name":"t"})", false},
        {"{" + base + R"(,"extra":1,"extra":2})", false},
        {"{" + base + "} x", false},
        {"{" + base + "}{}", false},
        {"{" + base + "}\f", false},
        {"{" + base + "}" + std::string("\0junk", 5), false},
        {"{" + base + "}" + std::string(1, '\0'), false},
        {"\xEF\xBB\xBF{" + base + "}", false},
        {"[{" + base + "}]", false},
        {"{" + base, false},
        {"", false},
    };
    for (const auto& row : rows) EXPECT_EQ(meta_from_json(row.json).has_value(), row.loads) << row.json;

    auto cwd = meta_from_json("{" + base + R"(,"cwd":null,"title":null})");
    ASSERT_TRUE(cwd);
    EXPECT_EQ(cwd->cwd, std::nullopt);
    EXPECT_EQ(cwd->title, std::nullopt);

    create("s");
    ASSERT_TRUE(platform::write_file_atomic(folder("s") / "meta.json", "{" + base + "} trailing"));
    EXPECT_EQ(load_meta("s"), std::nullopt);
    ASSERT_TRUE(platform::write_file_atomic(folder("s") / "meta.json", "{" + base + ",\"cwd\":\"/w\"}\n"));
    EXPECT_EQ(load_meta("s"), (ScrollbackMeta{.name = "s", .cwd = "/w", .created_at = 1, .last_updated = 2}));
}

TEST_F(Store, ScrollbackIsSavedWholeAndRefreshesLastUpdated) {
    create("work", "/w");
    auto meta = *load_meta("work");
    meta.last_updated = 5;
    put_meta(meta);

    std::string output(3 * 65536 + 17, '\0');
    for (std::size_t i = 0; i < output.size(); ++i) output[i] = static_cast<char>(i * 7);
    save("work", output);
    EXPECT_EQ(load_scrollback("work"), output);
    auto after = load_meta("work");
    ASSERT_TRUE(after);
    EXPECT_GE(after->last_updated, meta.created_at);
    EXPECT_EQ(after->cwd, "/w");
    EXPECT_EQ(entries_of(folder("work")), (std::vector<std::string>{"meta.json", "scrollback.bin"}));

    save("work", "shorter");
    EXPECT_EQ(load_scrollback("work"), "shorter");
}

TEST_F(Store, ScrollbackWithoutMetaCreatesNoMeta) {
    fs::create_directories(folder("bare"));
    save("bare", "bytes");
    EXPECT_EQ(load_scrollback("bare"), "bytes");
    EXPECT_EQ(entries_of(folder("bare")), std::vector<std::string>{"scrollback.bin"});
}

TEST_F(Store, AnEmptyScrollbackFileIsNoScrollback) {
    create("work");
    ASSERT_TRUE(platform::write_file_atomic(folder("work") / "scrollback.bin", ""));
    EXPECT_EQ(load_scrollback("work"), std::nullopt);
    EXPECT_EQ(load_scrollback("never"), std::nullopt);
}

TEST_F(Store, SavesAfterRemovalFailAndBringNoFolderBack) {
    create("gone", "/w");
    auto meta = *load_meta("gone");
    remove("gone");
    ASSERT_FALSE(fs::exists(folder("gone")));

    CaptureStderr();
    save("gone", "late output");
    put_meta(meta);
    std::string err = GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("[session_store] tmp scrollback create failed: "));
    EXPECT_THAT(err, HasSubstr("[session_store] write scrollback meta failed: "));
    EXPECT_FALSE(fs::exists(folder("gone")));
    EXPECT_EQ(load_meta("gone"), std::nullopt);
}

TEST_F(Store, AFailedSaveKeepsTheOldFilesAndLeavesNoTemporaryFile) {
    create("work");
    put_meta({.name = "work", .created_at = 1, .last_updated = 1});
    // A non-empty folder in the way makes the rename fail.
    fs::create_directories(folder("work") / "scrollback.bin" / "blocker");
    CaptureStderr();
    save("work", "output");
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("[session_store] scrollback rename failed: "));
    EXPECT_EQ(load_meta("work")->last_updated, 1);
    EXPECT_EQ(entries_of(folder("work")), (std::vector<std::string>{"meta.json", "scrollback.bin"}));
}

TEST_F(Store, ModesArePrivate) {
    create("work");
    save("work", "secret output");
    EXPECT_EQ(mode_of(sessions()), 0700u);
    EXPECT_EQ(mode_of(folder("work")), 0700u);
    EXPECT_EQ(mode_of(folder("work") / "meta.json"), 0600u);
    EXPECT_EQ(mode_of(folder("work") / "scrollback.bin"), 0600u);

    // A folder left by an older run with looser rights is tightened when reused.
    fs::create_directories(folder("old"));
    fs::permissions(folder("old"), fs::perms(0755));
    create("old");
    EXPECT_EQ(mode_of(folder("old")), 0700u);
}

TEST_F(Store, CreatingOverADeadSessionReusesItsFolder) {
    create("work", "/old");
    put_meta({.name = "work", .cwd = "/old", .created_at = 10, .last_updated = 20, .title = "Old"});
    save("work", "old output");
    {
        auto held = locks.lock("work");
        create_session_store(held, std::nullopt, std::nullopt, std::nullopt, "mobile", "ios");
    }
    auto meta = load_meta("work");
    ASSERT_TRUE(meta);
    EXPECT_GT(meta->created_at, 20);
    EXPECT_EQ(meta->cwd, std::nullopt);
    EXPECT_EQ(meta->title, std::nullopt);
    EXPECT_EQ(meta->origin, "mobile");
    EXPECT_EQ(load_scrollback("work"), "old output");
}

TEST_F(Store, RemovalDeletesEverythingAndIsQuietWhenNothingIsThere) {
    create("work");
    save("work", "output");
    CaptureStderr();
    remove("work");
    remove("never-stored");
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_FALSE(fs::exists(folder("work")));
}

TEST_F(Store, ListingIsNewestFirstWithInvalidNamesSkipped) {
    EXPECT_TRUE(list_stored_sessions().empty());
    EXPECT_FALSE(fs::exists(sessions()));

    create("b");
    put_meta({.name = "b", .created_at = 1, .last_updated = 5});
    create("a");
    put_meta({.name = "a", .created_at = 1, .last_updated = 10});
    create("neg");
    put_meta({.name = "neg", .created_at = 1, .last_updated = -3});
    fs::create_directories(folder("c"));
    ASSERT_TRUE(platform::write_file_atomic(sessions() / "notes.txt", "x"));
    ASSERT_TRUE(platform::write_file_atomic(sessions() / "notes", "x"));
    fs::create_directories(folder("bad name"));

    // Keys of 0 keep the order in which the folder lists them.
    std::vector<std::string> zero_keys;
    for (auto& e : fs::directory_iterator(sessions())) {
        auto name = e.path().filename().string();
        if (name == "c" || name == "notes") zero_keys.push_back(name);
    }
    std::vector<std::string> expected = {"a", "b"};
    expected.insert(expected.end(), zero_keys.begin(), zero_keys.end());
    expected.push_back("neg");
    EXPECT_EQ(list_stored_sessions(), expected);
}

TEST_F(Store, EqualKeysKeepTheListingOrder) {
    std::vector<std::string> names = {"s1", "s2", "s3", "s4", "s5"};
    for (auto& name : names) {
        create(name);
        put_meta({.name = name, .created_at = 1, .last_updated = 7});
    }
    std::vector<std::string> listed;
    for (auto& e : fs::directory_iterator(sessions())) listed.push_back(e.path().filename().string());
    EXPECT_EQ(list_stored_sessions(), listed);
}

TEST_F(Store, EntriesThatCannotBeReadArePassedOverWithoutWaiting) {
    create("good");
    put_meta({.name = "good", .created_at = 1, .last_updated = 9});
    // meta.json as a pipe nobody writes, as a device, as a folder; a name that is a dangling
    // link; a folder nobody may enter (for a user the system holds to its rights).
    fs::create_directories(folder("pipe"));
    ASSERT_EQ(::mkfifo((folder("pipe") / "meta.json").c_str(), 0600), 0);
    fs::create_directories(folder("device"));
    fs::create_symlink("/dev/zero", folder("device") / "meta.json");
    fs::create_directories(folder("nested") / "meta.json");
    fs::create_symlink(home.path() / "nowhere", folder("dangling"));
    fs::create_directories(folder("closed"));
    fs::permissions(folder("closed"), fs::perms::none, fs::perm_options::replace);

    std::promise<std::vector<std::string>> listed;
    auto answer = listed.get_future();
    std::thread([&listed] { listed.set_value(list_stored_sessions()); }).detach();
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Let the stuck listing go before the home is removed under it.
        int writer = ::open((folder("pipe") / "meta.json").c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        answer.wait();
        FAIL() << "the listing waited on an entry";
    }
    auto names = answer.get();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "good");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"closed", "dangling", "device", "good", "nested", "pipe"}));
    EXPECT_FALSE(load_meta("pipe"));
    EXPECT_FALSE(load_meta("device"));
    EXPECT_FALSE(load_scrollback("device"));
}

TEST_F(Store, OneHolderOfTheStoreLockAtATime) {
    std::optional<Expected<platform::FileLock>> first(claim_store());
    ASSERT_TRUE(*first) << first->error().message;
    EXPECT_TRUE(fs::exists(home.path() / "data" / "ZephForge" / "sessions.lock"));
    // flock locks belong to the open file, so a second open in this process is refused too.
    auto second = claim_store();
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().is(ErrorKind::WouldBlock)) << second.error().message;
    first.reset();
    EXPECT_TRUE(claim_store());
}

TEST_F(Store, OnlyTheStoresOwnLeftoverTemporaryFilesAreRemoved) {
    create("old");
    fs::create_directories(sessions() / "not.a.session");
    const std::vector<std::string> leftovers = {".meta.json.Ab12Cd.tmp", ".scrollback.bin.x9Y8z7.tmp"};
    const std::vector<std::string> kept = {"meta.json",
                                           "notes.tmp",
                                           ".meta.json.tmp",
                                           ".meta.json.Ab1.tmp",
                                           ".meta.json.Ab12Cd.tmp.keep",
                                           ".other.Ab12Cd.tmp",
                                           ".meta.json.Ab-2Cd.tmp"};
    for (const auto& name : leftovers) ASSERT_TRUE(platform::write_file_atomic(folder("old") / name, "x"));
    for (const auto& name : kept) {
        if (name == "meta.json") continue;
        ASSERT_TRUE(platform::write_file_atomic(folder("old") / name, "x"));
    }
    ASSERT_TRUE(platform::write_file_atomic(sessions() / "not.a.session" / leftovers[0], "x"));
    ASSERT_TRUE(platform::write_file_atomic(sessions() / leftovers[0], "x"));

    remove_leftover_temp_files();
    auto sorted = kept;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(entries_of(folder("old")), sorted);
    EXPECT_EQ(entries_of(sessions() / "not.a.session"), std::vector<std::string>{leftovers[0]});
    EXPECT_TRUE(fs::exists(sessions() / leftovers[0]));
    EXPECT_TRUE(load_meta("old"));
}

TEST(StoreLocksTest, OneHolderPerNameAndNoEntryOutlivesItsUsers) {
    StoreLocks locks;
    std::atomic<bool> got{false};
    std::thread waiter;
    {
        auto held = locks.lock("x");
        waiter = std::thread([&] {
            auto mine = locks.lock("x");
            got = true;
        });
        {
            auto other = locks.lock("y");  // another name is not held up
            EXPECT_EQ(other.name(), "y");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(got);
    }
    waiter.join();
    EXPECT_TRUE(got);
    for (int i = 0; i < 1000; ++i) auto held = locks.lock("name-" + std::to_string(i));
    EXPECT_EQ(locks.active_names(), 0u);
}

// The kill path: take the name's lock, then remove the folder. Savers and working-folder
// updates that come after it must find no folder and make none.
TEST_F(Store, AWriteRacingAKillLeavesNoFolder) {
    CaptureStderr();
    for (int round = 0; round < 40; ++round) {
        create("racer", "/start");
        std::atomic<bool> go{false};
        auto wait_go = [&] {
            while (!go) std::this_thread::yield();
        };
        std::thread saver([&] {
            wait_go();
            for (int i = 0; i < 30; ++i) save("racer", "output " + std::to_string(i));
        });
        std::thread reader([&] {
            wait_go();
            for (int i = 0; i < 30; ++i) {
                auto held = locks.lock("racer");
                if (auto meta = load_meta("racer")) {
                    meta->cwd = "/dir" + std::to_string(i);
                    write_meta(held, *meta);
                }
            }
        });
        std::thread killer([&] {
            wait_go();
            std::this_thread::sleep_for(std::chrono::microseconds(100 * (round % 10)));
            remove("racer");
        });
        go = true;
        saver.join();
        reader.join();
        killer.join();
        ASSERT_FALSE(fs::exists(folder("racer"))) << "round " << round;
    }
    std::string err = GetCapturedStderr();
    EXPECT_THAT(err, ::testing::Not(HasSubstr("remove_dir_all failed")));
    EXPECT_EQ(locks.active_names(), 0u);
}

// The output reader rewrites `cwd`, the saver `last_updated`; both read, change one field and
// write back. Each round starts one of each at once: neither may undo the other.
TEST_F(Store, TheTwoMetaWritersNeverLoseAnUpdate) {
    create("both");
    for (int round = 0; round < 200; ++round) {
        const std::string folder_before = "/dir-" + std::to_string(round);
        const std::string folder_after = folder_before + "-next";
        put_meta({.name = "both", .cwd = folder_before, .created_at = 1, .last_updated = -1});
        std::atomic<int> ready{0};
        auto start_together = [&] {
            ++ready;
            while (ready < 2) std::this_thread::yield();
        };
        std::thread saver([&] {
            start_together();
            save("both", "output");
        });
        std::thread reader([&] {
            start_together();
            auto held = locks.lock("both");
            auto meta = load_meta("both");
            if (!meta) return;
            std::this_thread::sleep_for(std::chrono::microseconds(50 * (round % 3)));
            meta->cwd = folder_after;
            write_meta(held, *meta);
        });
        saver.join();
        reader.join();
        auto meta = load_meta("both");
        ASSERT_TRUE(meta);
        ASSERT_EQ(meta->cwd, folder_after) << "round " << round << ": the working-folder update was lost";
        ASSERT_GT(meta->last_updated, 0) << "round " << round << ": the saver's refresh was lost";
    }
    EXPECT_EQ(entries_of(folder("both")), (std::vector<std::string>{"meta.json", "scrollback.bin"}));
}

}  // namespace
}  // namespace zeph::store
