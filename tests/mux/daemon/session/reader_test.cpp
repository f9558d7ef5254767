#include "mux/daemon/session/reader.h"

#include <atomic>
#include <memory>
#include <string>

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mux/daemon/scrollback/store.h"
#include "testing/temp_home.h"

namespace zeph::mux {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class ScrollbackSaver : public ::testing::Test {
protected:
    void SetUp() override {
        auto held = saver.store_locks->lock(saver.name);
        ASSERT_TRUE(store::create_session_store(held, std::nullopt, std::nullopt, std::nullopt, "desktop", "linux"));
    }
    void append(std::string_view output) {
        std::lock_guard lock(saver.ring->mutex);
        saver.ring->value.append(output);
    }
    void stamp_last_updated(std::int64_t value) {
        auto held = saver.store_locks->lock(saver.name);
        auto meta = store::load_meta(saver.name);
        ASSERT_TRUE(meta);
        meta->last_updated = value;
        ASSERT_TRUE(store::write_meta(held, *meta));
    }
    std::int64_t last_updated() const { return store::load_meta(saver.name).value_or(store::ScrollbackMeta{}).last_updated; }
    fs::path folder() const { return *store::session_dir(saver.name); }
    ino_t inode_of_scrollback() const {
        struct stat st {};
        return ::stat((folder() / "scrollback.bin").c_str(), &st) == 0 ? st.st_ino : 0;
    }

    test::TempHome home;
    SaverHandles saver{.name = "quiet",
                       .ring = std::make_shared<Locked<ScrollbackRing>>(),
                       .stop = std::make_shared<Flag>(),
                       .exited = std::make_shared<Flag>(),
                       .store_locks = std::make_shared<store::StoreLocks>(),
                       .meta_unsaved = std::make_shared<std::atomic<bool>>(false),
                       .saved_through = std::make_shared<std::atomic<std::uint64_t>>(0),
                       .origin = "desktop",
                       .platform = "linux",
                       .created_at = 1,
                       .cwd = std::make_shared<Locked<std::optional<std::string>>>(),
                       .title = std::make_shared<Locked<std::string>>("quiet"),
                       .tool_id = std::make_shared<Locked<std::optional<std::string>>>()};
};

// A session that prints nothing more keeps its files as they are (a save every 3 s rewrote up
// to 2 MiB and moved `last_updated` each time); new output, and a save that failed, are written.
TEST_F(ScrollbackSaver, WritesOnlyOutputThatNoSaveHasWritten) {
    save_session(saver);
    EXPECT_FALSE(fs::exists(folder() / "scrollback.bin")) << "nothing printed, nothing to save";

    append("one ");
    save_session(saver);
    EXPECT_EQ(store::load_scrollback(saver.name), "one ");
    stamp_last_updated(7);
    const auto inode = inode_of_scrollback();
    save_session(saver);
    save_session(saver);
    EXPECT_EQ(inode_of_scrollback(), inode) << "scrollback.bin was written again";
    EXPECT_EQ(last_updated(), 7);

    // The folder is away for one save: that output is saved by the next.
    append("two");
    fs::rename(folder(), folder().string() + ".away");
    ::testing::internal::CaptureStderr();
    save_session(saver);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("[session_store] tmp scrollback create failed"));
    fs::rename(folder().string() + ".away", folder());
    save_session(saver);
    EXPECT_EQ(store::load_scrollback(saver.name), "one two");
    EXPECT_GT(last_updated(), 7);
}

}  // namespace
}  // namespace zeph::mux
