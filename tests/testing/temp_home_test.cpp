// A test's home is removed whole even while its programs still remove files of their own.
#include "testing/temp_home.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/tree_walk.h"

namespace zeph::test {
namespace {

namespace fs = std::filesystem;

TEST(TempHome, IsRemovedWholeWhileFoldersOfItGoAway) {
    for (int round = 0; round < 20; ++round) {
        fs::path root;
        std::atomic<bool> go{false};
        std::thread remover;
        {
            TempHome home;
            root = home.path();
            std::vector<fs::path> folders;
            for (int i = 0; i < 200; ++i) {
                folders.push_back(home.path() / "data" / ("cache-" + std::to_string(i)));
                fs::create_directories(folders.back() / "a" / "b");
            }
            // Folders go away, deepest first, while the home's own walk runs.
            remover = std::thread([&go, folders] {
                while (!go) std::this_thread::yield();
                std::error_code ec;
                for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
                    fs::remove(*it / "a" / "b", ec);
                    fs::remove(*it / "a", ec);
                }
            });
            go = true;
        }
        remover.join();
        EXPECT_FALSE(fs::exists(root)) << "round " << round;
    }
}

TEST(WalkTree, VisitsEachEntryAndSaysWhenItCouldNot) {
    TempHome home;
    fs::create_directories(home.path() / "tree" / "a" / "b");
    std::vector<std::string> seen;
    EXPECT_TRUE(walk_tree(home.path() / "tree", [&](const fs::directory_entry& e) {
        seen.push_back(fs::relative(e.path(), home.path() / "tree").string());
        return true;
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "a/b"}));
    EXPECT_FALSE(walk_tree(home.path() / "none", [](const fs::directory_entry&) { return true; }));
}

}  // namespace
}  // namespace zeph::test
