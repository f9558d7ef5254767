// Project detection on small fixture trees, and the tool lookups on temporary trees.
#include "companion/routes/build/projects.h"

#include <fstream>

#include <gtest/gtest.h>

#include "companion/routes/build/tools.h"
#include "testing/temp_home.h"

namespace zeph::webcam::build {
namespace {

class Tree : public testing::Test {
protected:
    fs::path root() const { return home.path() / "tree"; }
    void dir(const std::string& rel) { fs::create_directories(root() / rel); }
    void file(const std::string& rel, const std::string& text = "") {
        fs::create_directories((root() / rel).parent_path());
        std::ofstream(root() / rel) << text;
    }
    std::vector<std::string> relative(const std::vector<fs::path>& found) {
        std::vector<std::string> out;
        for (auto& p : found) out.push_back(p.lexically_relative(root()).string());
        return out;
    }
    test::TempHome home;
};

TEST_F(Tree, XcodeCandidatesComeFromTheShallowestLevelWorkspacesFirst) {
    dir("App/App.xcworkspace");
    dir("App/App.xcodeproj/project.xcworkspace");  // inside a project: never a candidate
    dir("Other/App.xcodeproj");                    // shadowed by the workspace of the same level
    dir("App-2/B.xcodeproj");
    dir("App-2/a.xcodeproj");
    dir("Pods/Deep.xcodeproj");
    dir("X/MyPodsApp.xcworkspace");
    dir("build/Built.xcodeproj");
    dir(".hidden/Hidden.xcodeproj");
    dir("Build/Upper.xcodeproj");
    EXPECT_EQ(relative(detect_project(root())), (std::vector<std::string>{"App/App.xcworkspace", "App-2/B.xcodeproj",
                                                                          "App-2/a.xcodeproj", "Build/Upper.xcodeproj"}));
}

TEST_F(Tree, AHitOnOneLevelStopsTheWalkAndFourLevelsDownIsTooFar) {
    dir("Top.xcodeproj");
    dir("sub/Top.xcworkspace");
    EXPECT_EQ(relative(detect_project(root())), (std::vector<std::string>{"Top.xcodeproj"}));
    fs::remove_all(root());
    dir("a/b/c/Four.xcodeproj");
    EXPECT_TRUE(detect_project(root()).empty());
    dir("a/b/Three.xcodeproj");
    EXPECT_EQ(relative(detect_project(root())), (std::vector<std::string>{"a/b/Three.xcodeproj"}));
    // Gradle projects are not listed.
    fs::remove_all(root());
    file("build.gradle");
    file("settings.gradle");
    EXPECT_TRUE(detect_project(root()).empty());
}

TEST_F(Tree, ProjectEntriesNameTheirKindAndTheirPathBelowTheFolder) {
    dir("ios/App.xcworkspace");
    auto entries = build_project_entries(root(), detect_project(root()));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(framework::Json(entries[0]).dump(), framework::Json({{"name", "App.xcworkspace"},
                                                                   {"path", (root() / "ios/App.xcworkspace").string()},
                                                                   {"relative_path", "ios/App.xcworkspace"},
                                                                   {"kind", "xcworkspace"}})
                                                      .dump());
    auto outside = build_project_entries(root(), {fs::path("/elsewhere/Plain")});
    EXPECT_EQ(outside[0].relative_path, "/elsewhere/Plain");
    EXPECT_EQ(outside[0].kind, "project");
}

TEST_F(Tree, TheGradleProjectIsTheFirstFolderWithBothFilesBreadthFirst) {
    file("build.gradle");  // no settings file here
    file("android/build.gradle.kts");
    file("android/settings.gradle.kts");
    file("node_modules/x/build.gradle");
    file("node_modules/x/settings.gradle");
    EXPECT_EQ(detect_android(root()), root() / "android");
    fs::remove_all(root() / "android");
    EXPECT_EQ(detect_android(root()), std::nullopt);
    file("a/b/build.gradle");
    file("a/b/settings.gradle");
    EXPECT_EQ(detect_android(root()), root() / "a/b");
}

TEST_F(Tree, TheGradleNameComesFromTheSettingsThenTheFolder) {
    struct Case {
        const char* kts;
        const char* groovy;
        std::string name;
    } cases[] = {
        {"rootProject.name = \"Kotlin\"\n", "rootProject.name = 'Groovy'\n", "Kotlin"},
        {"rootProject.name = \"\"\nrootProject.name='Second'\r\n", nullptr, "Second"},
        {"rootProject.name = ''\n", "  rootProject.name=\"Groovy\"  \n", "Groovy"},
        {nullptr, "rootProject.name = 'App' // the app\n", "App' // the app"},
        {nullptr, "rootProject.name = \"A\" == \"B\"\n", "A"},
        {nullptr, "rootProject.name\n", "tree"},
        {nullptr, nullptr, "tree"},
    };
    for (const auto& c : cases) {
        fs::remove_all(root());
        dir("");
        if (c.kts) file("settings.gradle.kts", c.kts);
        if (c.groovy) file("settings.gradle", c.groovy);
        EXPECT_EQ(detect_gradle_name(root()), c.name) << (c.kts ? c.kts : "") << (c.groovy ? c.groovy : "");
    }
}

TEST_F(Tree, ToolLookupsTakeTheFirstPlaceThatHasTheTool) {
    for (const char* name : {"JAVA_HOME", "ANDROID_HOME", "ANDROID_SDK_ROOT"}) home.unset(name);
    const std::string sys = root().string();
    EXPECT_EQ(find_java_home(sys), std::nullopt);
    file("usr/lib/jvm/java-11-openjdk-amd64/bin/java");
    file("usr/lib/jvm/java-17-openjdk-amd64/bin/java");
    file("usr/lib/jvm/java-22-openjdk-amd64/bin/java");
    EXPECT_EQ(find_java_home(sys), sys + "/usr/lib/jvm/java-17-openjdk-amd64");
    file("opt/android-studio/jbr/bin/java");
    EXPECT_EQ(find_java_home(sys), sys + "/opt/android-studio/jbr");
    dir("jdk-without-java");
    home.set("JAVA_HOME", sys + "/jdk-without-java");
    EXPECT_EQ(find_java_home(sys), sys + "/opt/android-studio/jbr");
    file("jdk/bin/java");
    home.set("JAVA_HOME", sys + "/jdk/");
    EXPECT_EQ(find_java_home(sys), sys + "/jdk/");  // as spelt

    EXPECT_EQ(find_android_sdk(sys), std::nullopt);
    EXPECT_EQ(find_adb(sys), "adb");
    file("usr/lib/android-sdk/platform-tools/adb");
    EXPECT_EQ(find_adb(sys), sys + "/usr/lib/android-sdk/platform-tools/adb");
    dir("sdk");
    file("sdk-file");
    home.set("ANDROID_HOME", sys + "/sdk-file");  // a file: skipped
    home.set("ANDROID_SDK_ROOT", sys + "/sdk");
    EXPECT_EQ(find_android_sdk(sys), sys + "/sdk");
    EXPECT_EQ(find_adb(sys), "adb");  // that SDK has no adb

    EXPECT_EQ(find_aapt2(sys + "/sdk"), std::nullopt);
    dir("sdk/build-tools/35.0.0");
    EXPECT_EQ(find_aapt2(sys + "/sdk"), std::nullopt);
    file("sdk/build-tools/30.0.3/aapt2");
    file("sdk/build-tools/34.0.0/aapt2");
    EXPECT_EQ(find_aapt2(sys + "/sdk"), sys + "/sdk/build-tools/34.0.0/aapt2");
    file("sdk/build-tools/9.0.0/aapt2");
    EXPECT_EQ(find_aapt2(sys + "/sdk"), sys + "/sdk/build-tools/9.0.0/aapt2");  // bytes, not versions
}

}  // namespace
}  // namespace zeph::webcam::build
