// The tool check on a private PATH: a stand-in claude, no gh, and names that must never be
// looked up even though a file of that name is there.
#include "commands/tools/tools.h"

#include <fstream>

#include <gtest/gtest.h>

#include "testing/temp_home.h"

namespace zeph::commands {
namespace {

namespace fs = std::filesystem;

TEST(CheckTools, AnswersEachNameInOrderAndLooksUpOnlyPlainNames) {
    test::TempHome home;
    fs::path bin = home.path() / "bin";
    fs::create_directories(bin);
    // Each of these would be found if it were looked up.
    for (const char* name : {"claude", "a b", "x\\y"}) {
        std::ofstream(bin / name) << "#!/bin/sh\n";
        fs::permissions(bin / name, fs::perms::owner_all);
    }
    fs::create_directories(bin / "codex");  // a folder is no program
    std::ofstream(bin / "gemini") << "not executable\n";
    home.set("PATH", bin.string());

    const std::string by_path = (bin / "claude").string();
    auto answers = check_tools({"claude", "gh", "a b", "x\\y", by_path, "codex", "gemini", "claude"});
    framework::Json got = framework::Json::array();
    for (auto& a : answers) {
        framework::Json one;
        to_json(one, a);
        got.push_back(one);
    }
    EXPECT_EQ(got.dump(), framework::Json::parse(R"([
        {"id": "claude", "available": true}, {"id": "gh", "available": false},
        {"id": "a b", "available": false}, {"id": "x\\y", "available": false},
        {"id": ")" + by_path + R"(", "available": false}, {"id": "codex", "available": false},
        {"id": "gemini", "available": false}, {"id": "claude", "available": true}])")
                              .dump());
}

}  // namespace
}  // namespace zeph::commands
