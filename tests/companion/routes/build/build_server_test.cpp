// The build routes on the real companion server, reached by curl over loopback in a temporary
// home, with stand-ins for the phone tools on PATH and real jobs around them. The test runs in
// a network namespace of its own (see CMakeLists.txt), so ports 3002-3011 are its own.
#include <csignal>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "companion/loopback_client.h"
#include "companion/recording_app.h"
#include "companion/routes/build/detect.h"
#include "companion/routes/build/jobs.h"
#include "companion/routes/build/text.h"
#include "companion/running_companion.h"
#include "companion/server.h"
#include "framework/runtime.h"
#include "platform/platform.h"
#include "testing/temp_home.h"
#include "testing/wait.h"

namespace zeph::webcam::build {
namespace {

namespace fs = std::filesystem;
using test::RecordingApp;

const std::string kStandins = ZEPH_BUILD_STANDINS;

struct Reply {
    int status = 0;
    std::string head;
    std::string body;
    Json json() const { return Json::parse(body, nullptr, false); }
};

Reply parse_reply(const std::string& out) {
    Reply reply;
    auto split = out.find("\r\n\r\n");
    reply.head = out.substr(0, split);
    if (split != std::string::npos) reply.body = out.substr(split + 4);
    if (reply.head.size() > 12) reply.status = std::atoi(reply.head.c_str() + 9);
    return reply;
}

// The event lines of a raw stream's bytes (chunk sizes between them are skipped).
std::vector<std::string> event_lines(std::string_view body) {
    std::vector<std::string> out;
    for (;;) {
        auto start = body.find("data: ");
        if (start == std::string_view::npos) break;
        auto end = body.find("\n\n", start);
        if (end == std::string_view::npos) break;
        out.emplace_back(body.substr(start + 6, end - start - 6));
        body.remove_prefix(end + 2);
    }
    return out;
}

// A curl that follows the progress stream while the test goes on.
class StreamFollower {
public:
    // `subscribed` tells when the server has taken the stream on.
    StreamFollower(std::uint16_t port, const std::string& token, const std::function<bool()>& subscribed) {
        platform::ChildOptions options;
        options.out = platform::Stdio::Pipe;
        auto child = platform::ChildProcess::spawn(
            {"/usr/bin/curl", {"-sNi", fmt::format("http://127.0.0.1:{}/build/stream?token={}", port, token)}}, options);
        EXPECT_TRUE(child) << child.error().message;
        child_.emplace(std::move(*child));
        reader_ = std::thread([this, fd = child_->stdout_fd()] {
            char buf[4096];
            for (;;) {
                auto n = ::read(fd, buf, sizeof buf);
                if (n <= 0) break;
                std::lock_guard lock(mutex_);
                text_.append(buf, static_cast<std::size_t>(n));
            }
        });
        EXPECT_TRUE(test::wait_until(subscribed));
    }
    ~StreamFollower() {
        (void)child_->kill();
        (void)child_->wait();
        reader_.join();
    }
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }
    // The event data lines after the head.
    std::vector<std::string> lines() {
        auto all = text();
        auto at = all.find("\r\n\r\n");
        if (at == std::string::npos) return {};
        return event_lines(std::string_view(all).substr(at + 4));
    }
    bool wait_for_line(const std::string& line, std::chrono::seconds limit = std::chrono::seconds(30)) {
        return test::wait_until(
            [&] {
                auto all = lines();
                return std::find(all.begin(), all.end(), line) != all.end();
            },
            limit);
    }

private:
    std::optional<platform::ChildProcess> child_;
    std::thread reader_;
    std::mutex mutex_;
    std::string text_;
};

class BuildRoutes : public RunningCompanion {
protected:
    void SetUp() override {
        fs::create_directories(root() / "bin");
        // A login shell sets PATH afresh; the profile puts the stand-ins first again.
        std::ofstream(home_dir() / ".bash_profile") << "PATH=\"" << kStandins << ":$PATH\"\n";
        home.set("PATH", kStandins + ":" + platform::env_var("PATH").value_or("/usr/bin:/bin"));
        home.set("ZEPH_STANDIN_LOG", (root() / "standins.log").string());
        for (const char* name :
             {"ZEPH_ADB_DEVICES", "ZEPH_ADB_INSTALL_ERROR", "ZEPH_AAPT2_PACKAGE", "ZEPH_XCODE_LIST", "ZEPH_DEVICECTL"})
            home.unset(name);
        // An SDK of stand-ins: adb in platform-tools, aapt2 in build-tools.
        fs::create_directories(sdk() / "platform-tools");
        fs::create_directories(sdk() / "build-tools/34.0.0");
        fs::create_symlink(kStandins + "/adb", sdk() / "platform-tools/adb");
        fs::create_symlink(kStandins + "/aapt2", sdk() / "build-tools/34.0.0/aapt2");
        home.set("ANDROID_HOME", sdk().string());
        home.unset("ANDROID_SDK_ROOT");
        home.set("JAVA_HOME", "/usr/lib/jvm/java-17-openjdk-amd64");
        // The bundle reader is a setting; the process reads the settings once, so every test
        // names the same stand-in.
        fs::create_directories(home.path() / "data/ZephForge");
        std::ofstream(home.path() / "data/ZephForge/services.json") << Json{{"plistbuddy", kStandins + "/PlistBuddy"}}.dump();

        start_server();
    }
    void TearDown() override {
        // A build still running ends before its home goes.
        if (server) {
            EXPECT_TRUE(test::wait_until([&] { return !state.inner->lock()->build_active; }, std::chrono::seconds(30)));
        }
        RunningCompanion::TearDown();
    }

    fs::path root() const { return home.path(); }
    fs::path home_dir() const { return home.path() / "home"; }
    fs::path sdk() const { return home.path() / "sdk"; }

    Reply curl(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"-si"};
        all.insert(all.end(), args.begin(), args.end());
        auto run = platform::run_capture({"/usr/bin/curl", all}, {}, std::chrono::seconds(60));
        EXPECT_TRUE(run) << run.error().message;
        return run ? parse_reply(run->out) : Reply{};
    }
    std::string url(const std::string& path) const { return fmt::format("http://127.0.0.1:{}{}", port, path); }
    std::string auth() const { return "Authorization: Bearer " + token; }
    Reply post_build(const std::string& body) {
        return curl({"-X", "POST", "-H", auth(), "-H", "Content-Type: application/json", "--data-binary", body, url("/build")});
    }
    Reply get(const std::string& path) { return curl({"-H", auth(), url(path)}); }
    Json status() { return get("/build/status").json(); }

    // A Gradle project whose wrapper is `script` (without the execute bit).
    fs::path gradle_project(const std::string& name, const std::string& script) {
        auto dir = root() / name;
        fs::create_directories(dir);
        std::ofstream(dir / "build.gradle") << "\n";
        std::ofstream(dir / "settings.gradle") << "rootProject.name = '" << name << "'\n";
        std::ofstream(dir / "gradlew") << script;
        return dir;
    }
    // A wrapper that dies of SIGTERM and a child of it that ignores it, holding the pipes; both
    // write their process ids to `pids`.
    fs::path stubborn_project(const std::string& name, const fs::path& pids) {
        return gradle_project(name, fmt::format("echo $$ > \"{0}\"\nsh -c 'trap \"\" TERM; echo $$ >> \"{0}\"; echo started; "
                                                "while :; do sleep 1; done'\n",
                                                pids.string()));
    }
    // Starts a compile-only build of `dir` whose tool prints "started" once it has written its
    // two process ids to `pids`; gives them.
    std::pair<long, long> start_until_started(const fs::path& dir, const fs::path& pids, StreamFollower& stream) {
        std::pair<long, long> ids{0, 0};
        EXPECT_EQ(post_build(Json{{"path", dir.string()}, {"destination", "no-device"}}.dump()).status, 200);
        if (!stream.wait_for_line("started")) return ids;
        std::ifstream(pids) >> ids.first >> ids.second;
        return ids;
    }
    Json cancel() { return curl({"-X", "DELETE", "-H", auth(), url("/build")}).json(); }
    // Nothing is left of the process group that `leader` led.
    static bool group_gone(long leader) { return ::kill(static_cast<pid_t>(-leader), 0) != 0 && errno == ESRCH; }

    // The request log has the stream: its handler has subscribed.
    bool streaming() {
        for (auto& e : app->events("debug-log"))
            if (e.payload.value("path", "") == "/build/stream") return true;
        return false;
    }
    std::vector<std::string> recorded() {
        std::vector<std::string> out;
        std::ifstream in(root() / "standins.log");
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    std::vector<std::string> messages(const std::string& event) {
        std::vector<std::string> out;
        for (auto& e : app->events(event))
            if (e.payload.contains("message")) out.push_back(e.payload["message"].get<std::string>());
        return out;
    }
};

TEST_F(BuildRoutes, EveryRefusalHasItsStatusAndBodyAndStartsNothing) {
    const std::string file = (root() / "a-file").string();
    std::ofstream(file) << "x";
    fs::create_directories(root() / "empty");
    fs::create_directories(root() / "ios/App.xcodeproj");
    gradle_project("android", "exit 0\n");
    struct Case {
        std::string body;
        int status;
        std::string reply;  // the JSON error, or the start of the plain text
    } cases[] = {
        {R"({"path": 1})", 422, "Failed to deserialize the JSON body into the target type: path: invalid type: integer"},
        {R"({"scheme": "x"})", 422, "Failed to deserialize the JSON body into the target type: missing field `path`"},
        {fmt::format(R"({{"path": "{}", "path": "{}"}})", file, file), 422,
         "Failed to deserialize the JSON body into the target type: duplicate field `path`"},
        {fmt::format(R"({{"path": "{}", "scheme": 7}})", file), 422,
         "Failed to deserialize the JSON body into the target type: scheme: invalid type: integer"},
        {"{nope", 400, "Failed to parse the request body as JSON"},
        {fmt::format(R"({{"path": "{}"}})", file), 400, "Directory not found: " + file},
        {fmt::format(R"({{"path": "{}"}})", (root() / "empty").string()), 400,
         "No Xcode or Gradle project found in this directory"},
        {fmt::format(R"({{"path": "{}", "platform": "ios"}})", (root() / "android").string()), 400,
         "No Xcode or Gradle project found in this directory"},
        {fmt::format(R"({{"path": "{}", "project_path": "/no/such.xcodeproj"}})", (root() / "empty").string()), 400,
         "Project not found: /no/such.xcodeproj"},
    };
    StreamFollower stream(port, token, [&] { return streaming(); });
    for (const auto& c : cases) {
        auto reply = post_build(c.body);
        EXPECT_EQ(reply.status, c.status) << c.body;
        if (reply.json().is_object()) EXPECT_EQ(reply.json(), (Json{{"error", c.reply}})) << c.body;
        else
            EXPECT_TRUE(reply.body.starts_with(c.reply)) << c.body << " gave " << reply.body;
    }
    auto unsent = curl({"-X", "POST", "-H", auth(), "--data-binary", "{}", url("/build")});
    EXPECT_EQ(unsent.status, 415);
    EXPECT_EQ(unsent.body, "Expected request with `Content-Type: application/json`");
    EXPECT_EQ(curl({"-X", "POST", "-H", "Content-Type: application/json", "--data-binary", "{}", url("/build")}).status, 401);

    // An Xcode project without a scheme and no xcodebuild on PATH.
    home.set("PATH", "/usr/bin:/bin");
    auto missing = post_build(fmt::format(R"({{"path": "{}"}})", (root() / "ios").string()));
    EXPECT_EQ(missing.status, 500);
    EXPECT_TRUE(
        missing.json()["error"].get<std::string>().starts_with("Failed to detect scheme: Failed to run xcodebuild -list: "))
        << missing.body;
    EXPECT_EQ(status(), (Json{{"active", false}, {"result", nullptr}}));
    EXPECT_TRUE(stream.lines().empty());
}

TEST_F(BuildRoutes, ProjectsAreListedForAFolderOnly) {
    fs::create_directories(root() / "app/ios/App.xcworkspace");
    fs::create_directories(root() / "app/ios/App.xcodeproj");
    auto listed = get("/build/projects?path=" + (root() / "app").string());
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(listed.json(), (Json::array({Json{{"name", "App.xcworkspace"},
                                                {"path", (root() / "app/ios/App.xcworkspace").string()},
                                                {"relative_path", "ios/App.xcworkspace"},
                                                {"kind", "xcworkspace"}}})));
    fs::create_directories(root() / "with space");
    EXPECT_EQ(get("/build/projects?path=" + (root() / "with%20space").string()).body, "[]");
    auto none = get("/build/projects");
    EXPECT_EQ(none.status, 400);
    EXPECT_TRUE(none.body.starts_with("Failed to deserialize query string")) << none.body;
    EXPECT_EQ(get("/build/projects?path=a&path=b").status, 400);
    std::ofstream(root() / "file") << "x";
    auto file = get("/build/projects?path=" + (root() / "file").string());
    EXPECT_EQ(file.status, 400);
    EXPECT_EQ(file.json(), (Json{{"error", "Directory not found: " + (root() / "file").string()}}));
    EXPECT_EQ(curl({url("/build/projects?path=/")}).status, 401);
}

TEST_F(BuildRoutes, DevicesComeFromAdbAndAreEmptyWithoutIt) {
    home.set("ZEPH_ADB_DEVICES", "List of devices attached\\nemulator-5554 device model:Pixel_8 device:husky\\nX offline\\n");
    EXPECT_EQ(
        get("/build/devices").json(),
        (Json{{"android", Json::array({Json{
                              {"connected", true}, {"identifier", "emulator-5554"}, {"model", "Pixel 8"}, {"name", "Pixel 8"}}})},
              {"ios", Json::array()}}));
    fs::remove(sdk() / "platform-tools/adb");
    home.set("PATH", (root() / "bin").string());
    EXPECT_EQ(get("/build/devices").json(), (Json{{"android", Json::array()}, {"ios", Json::array()}}));
}

TEST_F(BuildRoutes, DevicesFromTheRealAdbWithNoDeviceAreNone) {
    if (!fs::exists("/usr/bin/adb")) GTEST_SKIP() << "adb is not installed";
    home.unset("ANDROID_HOME");
    home.set("PATH", "/usr/bin:/bin");
    EXPECT_EQ(get("/build/devices").json(), (Json{{"android", Json::array()}, {"ios", Json::array()}}));
    (void)platform::run_capture({"/usr/bin/adb", {"kill-server"}}, {}, std::chrono::seconds(30));
}

TEST_F(BuildRoutes, AGradleBuildStreamsItsOutputInstallsAndLaunches) {
    home.set("ZEPH_ADB_DEVICES", "List of devices attached\\nR58M12ABCDE\\tdevice\\n");
    // The wrapper waits for the test to look at the status while it runs.
    const auto go = root() / "go";
    auto dir = gradle_project("Shop", fmt::format(R"(echo "> Task :app:preBuild UP-TO-DATE"
echo "> Task :app:compileDebugKotlin"
echo "w: deprecated call" >&2
echo "Downloading https://repo/x.pom" >&2
while [ ! -e "{}" ]; do sleep 0.05; done
mkdir -p app/build/outputs/apk/debug && echo apk > app/build/outputs/apk/debug/app-debug.apk
echo "BUILD SUCCESSFUL in 1s"
printf "5 actionable tasks: 5 executed"
)",
                                                  go.string()));
    EXPECT_EQ(status(), (Json{{"active", false}, {"result", nullptr}}));
    StreamFollower stream(port, token, [&] { return streaming(); });
    auto started = post_build(Json{{"path", dir.string()}}.dump());
    ASSERT_EQ(started.status, 200) << started.body;
    EXPECT_EQ(started.json(), (Json{{"destination", "adb:R58M12ABCDE"}, {"scheme", "Shop"}, {"status", "started"}}));
    ASSERT_TRUE(stream.wait_for_line("> Task :app:compileDebugKotlin"));
    EXPECT_EQ(status(), (Json{{"active", true}, {"result", nullptr}}));
    std::ofstream(go) << "";
    ASSERT_TRUE(stream.wait_for_line("__BUILD_DONE__:success"));
    EXPECT_EQ(status(), (Json{{"active", false}, {"result", "success"}}));

    const std::string apk = (dir / "app/build/outputs/apk/debug/app-debug.apk").string();
    const std::vector<std::string> expected = {
        yellow("=== Building Shop (Gradle) via Desktop ==="),
        cyan("[info] Project: " + dir.string()),
        cyan("[info] Destination: adb:R58M12ABCDE"),
        "Using Java: /usr/lib/jvm/java-17-openjdk-amd64",
        cyan("[install] Installing on device..."),
        green("[install] Installed successfully"),
        cyan("[launch] Launching com.example.app..."),
        green("[launch] com.example.app running on device"),
        green("=== BUILD SUCCEEDED ==="),
        "__BUILD_DONE__:success",
    };
    auto lines = stream.lines();
    // The tool's two streams interleave; the job's own lines keep their order.
    std::vector<std::string> own, tool;
    for (auto& l : lines) (std::find(expected.begin(), expected.end(), l) != expected.end() ? own : tool).push_back(l);
    EXPECT_EQ(own, expected);
    EXPECT_EQ(std::multiset<std::string>(tool.begin(), tool.end()),
              (std::multiset<std::string>{"> Task :app:compileDebugKotlin", red("w: deprecated call"),
                                          "5 actionable tasks: 5 executed"}));
    EXPECT_EQ(recorded(),
              (std::vector<std::string>{"adb devices", "adb -s R58M12ABCDE install -r " + apk, "aapt2 dump packagename " + apk,
                                        "adb -s R58M12ABCDE shell monkey -p com.example.app -c "
                                        "android.intent.category.LAUNCHER 1"}));
    auto activity = app->events("mobile-activity");
    ASSERT_FALSE(activity.empty());
    EXPECT_EQ(activity.back().payload["detail"], "Shop @ " + dir.string());
    EXPECT_EQ(activity.back().payload["path"], "/build → SUCCEEDED");
    EXPECT_EQ(activity.back().payload["status"], 200);
    auto logs = messages("debug-log");
    EXPECT_NE(std::find(logs.begin(), logs.end(), "Build SUCCESS: Shop @ " + dir.string()), logs.end());
    EXPECT_NE(std::find(logs.begin(), logs.end(), "Build target: adb:R58M12ABCDE (install: yes)"), logs.end());
}

TEST_F(BuildRoutes, AFailedInstallAndAnUnsafePackageNameAreReported) {
    home.set("ZEPH_ADB_INSTALL_ERROR", "  INSTALL_FAILED_OLDER_SDK  ");
    auto dir = gradle_project("Old", "mkdir -p app/build/outputs/apk/debug && : > app/build/outputs/apk/debug/app-debug.apk\n");
    StreamFollower stream(port, token, [&] { return streaming(); });
    ASSERT_EQ(post_build(Json{{"path", dir.string()}, {"destination", "adb:S1"}}.dump()).status, 200);
    ASSERT_TRUE(stream.wait_for_line("__BUILD_DONE__:failure"));
    auto lines = stream.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), red("[install] Failed: INSTALL_FAILED_OLDER_SDK")), lines.end());
    EXPECT_EQ(status()["result"], "failure");
    auto logs = messages("debug-log");
    EXPECT_NE(std::find(logs.begin(), logs.end(), "Build error detail: Gradle build or install step failed"), logs.end());

    // A package name that would reach the device's shell as a command is not launched.
    home.unset("ZEPH_ADB_INSTALL_ERROR");
    home.set("ZEPH_AAPT2_PACKAGE", "com.x;reboot");
    ASSERT_EQ(post_build(Json{{"path", dir.string()}, {"destination", "adb:S1"}}.dump()).status, 200);
    ASSERT_TRUE(stream.wait_for_line("__BUILD_DONE__:success"));
    for (auto& line : recorded()) EXPECT_EQ(line.find("monkey"), std::string::npos) << line;
}

TEST_F(BuildRoutes, CancelStopsTheWholeGroupAndTheOldReportLeavesTheNextBuildAlone) {
    // The wrapper ignores SIGTERM and its child sleeps on, holding the pipes.
    const auto pids = root() / "pids";
    auto dir = gradle_project(
        "Slow", fmt::format("trap '' TERM\nsleep 1000 &\necho \"$$ $!\" > \"{}\"\necho started\nwait\n", pids.string()));
    StreamFollower stream(port, token, [&] { return streaming(); });
    const auto ids = start_until_started(dir, pids, stream);
    const long shell = ids.first, sleeper = ids.second;
    ASSERT_GT(sleeper, 0);

    EXPECT_EQ(cancel(), (Json{{"status", "cancelled"}}));
    EXPECT_EQ(cancel(), (Json{{"status", "no_build_running"}}));
    EXPECT_EQ(status(), (Json{{"active", false}, {"result", "cancelled"}}));

    // While the old job waits out its grace, a new build starts.
    auto next = gradle_project("Next", fmt::format("while [ ! -e \"{}\" ]; do sleep 0.05; done\n", (root() / "go").string()));
    ASSERT_EQ(post_build(Json{{"path", next.string()}, {"destination", "no-device"}}.dump()).status, 200);
    ASSERT_TRUE(stream.wait_for_line("__BUILD_DONE__:failure"));
    EXPECT_TRUE(test::wait_until([&] { return test::process_ended(shell) && test::process_ended(sleeper); }));
    auto lines = stream.lines();
    const auto cancelled = std::find(lines.begin(), lines.end(), yellow("=== BUILD CANCELLED ==="));
    ASSERT_NE(cancelled, lines.end());
    EXPECT_NE(std::find(cancelled, lines.end(), red("=== BUILD FAILED ===")), lines.end());

    // The old report left the new build's fields and cancel signal alone.
    EXPECT_EQ(status(), (Json{{"active", true}, {"result", nullptr}}));
    EXPECT_EQ(state.inner->lock()->build_label, "Next @ " + next.string());
    auto activity = app->events("mobile-activity");
    EXPECT_EQ(activity.back().payload["detail"], nullptr);
    EXPECT_EQ(cancel(), (Json{{"status", "cancelled"}}));
    EXPECT_TRUE(test::wait_until([&] {
        auto all = stream.lines();
        return std::count(all.begin(), all.end(), "__BUILD_DONE__:failure") == 2;
    }));
}

// The wrapper dies of the cancel's SIGTERM, but what it started ignores it and holds the pipes:
// after the grace the whole group goes, and the build ends.
TEST_F(BuildRoutes, ACancelledBuildEndsAfterTheGraceEvenWhenItsChildIgnoresTerm) {
    const auto pids = root() / "pids";
    StreamFollower stream(port, token, [&] { return streaming(); });
    const auto ids = start_until_started(stubborn_project("Stubborn", pids), pids, stream);
    const long wrapper = ids.first, child = ids.second;
    ASSERT_GT(child, 0);

    EXPECT_EQ(cancel(), (Json{{"status", "cancelled"}}));
    EXPECT_TRUE(stream.wait_for_line("__BUILD_DONE__:failure", kCancelGrace + std::chrono::seconds(5)))
        << testing::PrintToString(stream.lines());
    EXPECT_TRUE(test::wait_until([&] { return test::process_ended(wrapper) && test::process_ended(child); }));
    // Nothing of the group is left, not even a sleep the child had started.
    EXPECT_TRUE(test::wait_until([&] { return group_gone(wrapper); }));
    EXPECT_EQ(status(), (Json{{"active", false}, {"result", "failure"}}));
}

// The program ends while a cancelled build waits out its grace: the build's whole group goes
// with it. The program is this test itself, run again for the case below.
TEST_F(BuildRoutes, ABuildsGroupEndsWithTheProgram) {
    const auto out = root() / "host";
    fs::create_directories(out);
    auto env = platform::environment_strings();
    env.push_back("ZEPH_BUILD_HOST=" + out.string());
    auto run = platform::run_capture({"/proc/self/exe", {"--gtest_filter=BuildHost.*"}, std::nullopt, env}, {},
                                     std::chrono::seconds(120));
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->exit_code, 0) << run->out;
    long wrapper = 0, child = 0;
    std::ifstream(out / "pids") >> wrapper >> child;
    ASSERT_GT(child, 0) << run->out;
    EXPECT_TRUE(test::wait_until([&] { return test::process_ended(wrapper) && test::process_ended(child); }));
    EXPECT_TRUE(test::wait_until([&] { return group_gone(wrapper); }));
}

// The program of the case above; skipped before its server starts in any other run.
class BuildHost : public BuildRoutes {
protected:
    void SetUp() override {
        if (!platform::env_var("ZEPH_BUILD_HOST")) GTEST_SKIP() << "run by ABuildsGroupEndsWithTheProgram";
        BuildRoutes::SetUp();
    }
};

TEST_F(BuildHost, ABuildCancelledAsTheProgramEnds) {
    const auto pids = fs::path(*platform::env_var("ZEPH_BUILD_HOST")) / "pids";
    StreamFollower stream(port, token, [&] { return streaming(); });
    ASSERT_GT(start_until_started(stubborn_project("Ending", pids), pids, stream).second, 0);
    EXPECT_EQ(cancel(), (Json{{"status", "cancelled"}}));
    // The program ends now, inside the grace.
}

// A build that prints bytes that are not UTF-8 goes on: they become U+FFFD and the rest follows.
TEST_F(BuildRoutes, BuildOutputThatIsNotUtf8IsShownLossilyAndTheBuildGoesOn) {
    auto dir = gradle_project("Bytes",
                              "printf 'before\\n\\377\\376 bad\\n'\nprintf 'err \\377\\n' >&2\n"
                              "i=0; while [ $i -lt 200 ]; do echo \"line $i\"; i=$((i+1)); done\necho after\n");
    StreamFollower stream(port, token, [&] { return streaming(); });
    ASSERT_EQ(post_build(Json{{"path", dir.string()}, {"destination", "no-device"}}.dump()).status, 200);
    ASSERT_TRUE(stream.wait_for_line("__BUILD_DONE__:success")) << testing::PrintToString(stream.lines());
    auto lines = stream.lines();
    for (const std::string& line : {std::string("before"), std::string("\xEF\xBF\xBD\xEF\xBF\xBD bad"), red("err \xEF\xBF\xBD"),
                                    std::string("line 199"), std::string("after")})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    EXPECT_EQ(status()["result"], "success");
}

// Detection tools that never answer: each is stopped at its limit with its error, the request
// answers, and nothing of theirs is left.
TEST_F(BuildRoutes, DetectionToolsThatHangAreStoppedAtTheirLimit) {
    const auto hung = root() / "hung";
    fs::create_directories(hung);
    const auto pids = root() / "hung-pids";
    for (const char* name : {"xcodebuild", "xcrun", "adb"}) {
        std::ofstream(hung / name) << fmt::format("#!/bin/sh\nsleep 600 &\necho \"$$ $!\" >> \"{}\"\nwait\n", pids.string());
        fs::permissions(hung / name, fs::perms::owner_all);
    }
    // The SDK's adb is gone, so adb is looked up on PATH, where the hung one comes first.
    fs::remove(sdk() / "platform-tools/adb");
    home.set("PATH", hung.string() + ":" + kStandins + ":" + platform::env_var("PATH").value_or("/usr/bin:/bin"));
    fs::create_directories(root() / "ios/App.xcodeproj");
    auto android = gradle_project("Hang", "exit 0\n");
    const std::string ios = (root() / "ios").string();

    // All four at once: each waits for its own tool's limit.
    Reply scheme, device, android_device, devices;
    const auto began = std::chrono::steady_clock::now();
    std::thread a([&] { scheme = post_build(Json{{"path", ios}, {"destination", "generic/platform=iOS"}}.dump()); });
    std::thread b([&] { device = post_build(Json{{"path", ios}, {"scheme", "App"}}.dump()); });
    std::thread c([&] { android_device = post_build(Json{{"path", android.string()}}.dump()); });
    std::thread d([&] { devices = get("/build/devices"); });
    for (auto* t : {&a, &b, &c, &d}) t->join();
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GE(took, kDetectLimit);
    EXPECT_LT(took, kDetectLimit + std::chrono::seconds(20));

    EXPECT_EQ(scheme.status, 500);
    EXPECT_EQ(scheme.json(),
              (Json{{"error", "Failed to detect scheme: Failed to run xcodebuild -list: xcodebuild timed out after 10 s"}}));
    // The device steps fall back to compile only; of the two builds that then start, one may
    // find the other running.
    for (const Reply* r : {&device, &android_device}) EXPECT_TRUE(r->status == 200 || r->status == 409) << r->body;
    EXPECT_TRUE(device.status == 200 || android_device.status == 200);
    auto logs = messages("debug-log");
    for (const std::string& entry :
         {std::string("Build: no device found (Failed to run xcrun devicectl: xcrun timed out after 10 s), compile-only mode"),
          std::string("Build: no Android device (Failed to run adb devices: adb timed out after 10 s), compile-only")})
        EXPECT_NE(std::find(logs.begin(), logs.end(), entry), logs.end()) << entry;
    EXPECT_EQ(devices.json(), (Json{{"android", Json::array()}, {"ios", Json::array()}}));

    std::ifstream in(pids);
    int count = 0;
    for (long pid = 0; in >> pid; ++count) EXPECT_TRUE(test::wait_until([&] { return test::process_ended(pid); })) << pid;
    EXPECT_EQ(count, 8);  // four stand-ins, a sleep each
}

TEST_F(BuildRoutes, AReaderThatKeepsUpGetsEveryLineAndAStalledOneOnlyTheNewest) {
    // Twenty thousand lines of two hundred bytes, as fast as the tool can write them.
    auto dir = gradle_project("Loud", "awk 'BEGIN { for (i = 1; i <= 20000; i++) printf \"line %05d %0190d\\n\", i, 0 }'\n");
    StreamFollower fast(port, token, [&] { return streaming(); });
    // A client that reads nothing, with a small window, so that the kernel holds little for it.
    int stalled = test::connect_loopback(port, nullptr, 2048);
    ASSERT_GE(stalled, 0);
    test::send_text(stalled, fmt::format("GET /build/stream?token={} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", token));
    auto streams = [&] {
        std::size_t n = 0;
        for (auto& e : app->events("debug-log")) n += e.payload.value("path", "") == "/build/stream";
        return n;
    };
    ASSERT_TRUE(test::wait_until([&] { return streams() == 2; }));
    ASSERT_EQ(post_build(Json{{"path", dir.string()}, {"destination", "no-device"}}.dump()).status, 200);
    ASSERT_TRUE(fast.wait_for_line("__BUILD_DONE__:success", std::chrono::seconds(120)));

    auto all = fast.lines();
    std::vector<std::string> tool;
    for (auto& line : all)
        if (line.starts_with("line ")) tool.push_back(line);
    ASSERT_EQ(tool.size(), 20000u);
    for (std::size_t i = 0; i < tool.size(); ++i) ASSERT_TRUE(tool[i].starts_with(fmt::format("line {:05} ", i + 1))) << i;

    std::string got;
    ASSERT_TRUE(test::receive_until(stalled, got, "__BUILD_DONE__:success", std::chrono::seconds(30)));
    ::close(stalled);
    auto late = event_lines(got);
    ASSERT_GE(late.size(), kBuildLineCapacity);
    EXPECT_LT(late.size(), all.size()) << "the stalled reader lost lines";
    // What it had before it stalled, then the newest lines the channel holds, nothing between.
    EXPECT_EQ(std::vector<std::string>(late.end() - kBuildLineCapacity, late.end()),
              std::vector<std::string>(all.end() - kBuildLineCapacity, all.end()));
    EXPECT_EQ(std::vector<std::string>(late.begin(), late.end() - kBuildLineCapacity),
              std::vector<std::string>(all.begin(), all.begin() + (late.size() - kBuildLineCapacity)));
}

TEST_F(BuildRoutes, OfTwoBuildsAskedForAtOnceOneStarts) {
    auto dir = gradle_project("Twice", fmt::format("while [ ! -e \"{}\" ]; do sleep 0.05; done\n", (root() / "go").string()));
    const std::string body = Json{{"path", dir.string()}, {"destination", "no-device"}}.dump();
    std::vector<int> statuses(2);
    std::thread other([&] { statuses[0] = post_build(body).status; });
    statuses[1] = post_build(body).status;
    other.join();
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<int>{200, 409}));
    std::ofstream(root() / "go") << "";
}

TEST_F(BuildRoutes, AnXcodeBuildUsesTheGenericDestinationAndInstallsOnTheDevice) {
    fs::create_directories(root() / "ios/App.xcodeproj");
    home.set("ZEPH_DEVICECTL",
             "Name  Identifier  State\\nOld iPhone  11111111-2222-3333-4444-555555555555  unavailable\\n"
             "My iPhone  5A1B2C3D-0E1F-4A5B-9C8D-7E6F5A4B3C2D  available (paired)\\n");
    StreamFollower stream(port, token, [&] { return streaming(); });
    auto started = post_build(Json{{"path", (root() / "ios").string()}}.dump());
    ASSERT_EQ(started.status, 200) << started.body;
    EXPECT_EQ(started.json(), (Json{{"destination", "platform=iOS,id=5A1B2C3D-0E1F-4A5B-9C8D-7E6F5A4B3C2D"},
                                    {"scheme", "App"},
                                    {"status", "started"}}));
    ASSERT_TRUE(stream.wait_for_line("__BUILD_DONE__:success"));
    const std::string project = (root() / "ios/App.xcodeproj").string();
    const std::string derived = home_dir().string() + "/Library/Caches/zephforge-build/App";
    const std::string built = derived + "/Build/Products/Debug-iphoneos/App.app";
    const std::string udid = "5A1B2C3D-0E1F-4A5B-9C8D-7E6F5A4B3C2D";
    EXPECT_EQ(recorded(),
              (std::vector<std::string>{
                  "xcodebuild -project " + project + " -list", "xcrun devicectl list devices",
                  "xcodebuild -project " + project + " -scheme App -destination generic/platform=iOS -derivedDataPath " +
                      derived + " -allowProvisioningUpdates -skipPackagePluginValidation -skipMacroValidation",
                  "xcrun devicectl device install app --device " + udid + " " + built,
                  "PlistBuddy -c Print :CFBundleIdentifier " + built + "/Info.plist",
                  "xcrun devicectl device process launch --terminate-existing --device " + udid + " com.example.ios"}));
    auto lines = stream.lines();
    const std::vector<std::string> expected = {
        yellow("=== Building App via Desktop ==="),
        cyan("[info] Project: " + project),
        cyan("[info] Scheme: App"),
        cyan("[info] Destination: platform=iOS,id=" + udid),
        "/x/main.m:3:1: warning: unused variable",
        red("note: stand-in build"),
        "** BUILD SUCCEEDED **",
        cyan("[install] Installing on device..."),
        cyan("[launch] Launching com.example.ios..."),
        green("[launch] com.example.ios running on device"),
        green("=== BUILD SUCCEEDED ==="),
        "__BUILD_DONE__:success",
    };
    EXPECT_EQ(std::multiset<std::string>(lines.begin(), lines.end()),
              std::multiset<std::string>(expected.begin(), expected.end()));
    auto logs = messages("debug-log");
    EXPECT_NE(std::find(logs.begin(), logs.end(), "Build: device detected — platform=iOS,id=" + udid), logs.end());
    EXPECT_NE(std::find(logs.begin(), logs.end(), "Build SUCCESS: App @ " + (root() / "ios").string()), logs.end());
}

TEST_F(BuildRoutes, AnXcodeSchemeStaysInsideTheCacheAndNoDeviceMeansCompileOnly) {
    fs::create_directories(root() / "ios/App.xcworkspace");
    StreamFollower stream(port, token, [&] { return streaming(); });
    auto started = post_build(Json{{"path", (root() / "ios").string()}, {"scheme", "../../x"}}.dump());
    ASSERT_EQ(started.status, 200) << started.body;
    EXPECT_EQ(started.json()["destination"], "generic/platform=iOS");
    ASSERT_TRUE(stream.wait_for_line("__BUILD_DONE__:success"));
    const std::string cache = home_dir().string() + "/Library/Caches/zephforge-build";
    EXPECT_TRUE(fs::is_directory(cache + "/.._.._x"));
    EXPECT_FALSE(fs::exists(home_dir() / "Library/x"));
    auto lines = stream.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        yellow("[info] No device detected — will compile only (install requires USB or WiFi)")),
              lines.end());
    for (auto& line : recorded()) EXPECT_FALSE(line.starts_with("xcrun devicectl device")) << line;
    EXPECT_NE(recorded().back().find("-workspace " + (root() / "ios/App.xcworkspace").string()), std::string::npos);
    auto logs = messages("debug-log");
    EXPECT_NE(std::find(logs.begin(), logs.end(), "Build target: generic/platform=iOS (install: no — compile only)"), logs.end());
}

TEST_F(BuildRoutes, AMissingBuildShellToolIsABuildError) {
    // A Gradle project whose wrapper is missing: the start fails and the report says why.
    fs::create_directories(root() / "nowrapper");
    std::ofstream(root() / "nowrapper/build.gradle") << "";
    std::ofstream(root() / "nowrapper/settings.gradle") << "";
    StreamFollower stream(port, token, [&] { return streaming(); });
    ASSERT_EQ(post_build(Json{{"path", (root() / "nowrapper").string()}, {"destination", "no-device"}}.dump()).status, 200);
    ASSERT_TRUE(stream.wait_for_line("__BUILD_DONE__:failure"));
    auto lines = stream.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines[lines.size() - 2].starts_with("\x1b[31mBuild error: Failed to spawn Gradle: ")) << lines[lines.size() - 2];
    auto logs = messages("debug-log");
    EXPECT_NE(std::find_if(logs.begin(), logs.end(),
                           [](const std::string& m) { return m.starts_with("Build error detail: Failed to spawn Gradle: "); }),
              logs.end());
}

// Debian's Gradle builds a plain Java project offline: compile output is sent, noise is not.
TEST_F(BuildRoutes, ARealGradleBuildPassesAndFailsOnACompileError) {
    if (!fs::exists("/usr/bin/gradle")) GTEST_SKIP() << "gradle is not installed";
    auto dir = gradle_project("hello", "exec gradle --offline --no-daemon \"$@\"\n");
    std::ofstream(dir / "build.gradle") << "apply plugin: 'java'\ntask assembleDebug(dependsOn: jar)\n";
    fs::create_directories(dir / "src/main/java");
    std::ofstream(dir / "src/main/java/Hello.java") << "public class Hello { public static void main(String[] a) {} }\n";
    StreamFollower stream(port, token, [&] { return streaming(); });
    ASSERT_EQ(post_build(Json{{"path", dir.string()}, {"destination", "no-device"}}.dump()).status, 200);
    ASSERT_TRUE(stream.wait_for_line("__BUILD_DONE__:success", std::chrono::seconds(240)));
    auto lines = stream.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), ":compileJava"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "2 actionable tasks: 2 executed"), lines.end());
    for (auto& line : lines) {
        EXPECT_FALSE(line.starts_with("BUILD SUCCESSFUL")) << line;
        EXPECT_EQ(line.find("NO-SOURCE"), std::string::npos) << line;
    }

    std::ofstream(dir / "src/main/java/Hello.java") << "public class Hello { nope }\n";
    ASSERT_EQ(post_build(Json{{"path", dir.string()}, {"destination", "no-device"}}.dump()).status, 200);
    ASSERT_TRUE(stream.wait_for_line("__BUILD_DONE__:failure", std::chrono::seconds(240)));
    EXPECT_EQ(status()["result"], "failure");
}

}  // namespace
}  // namespace zeph::webcam::build
