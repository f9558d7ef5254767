// Capture for real: the companion server in a network namespace of its own (ports 3002-3011
// are the test's), a private X server (xvfb-run, 800x600) for the screen and windows, Debian's
// ffmpeg, and curl playing the phone. See CMakeLists.txt.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "companion/loopback_client.h"
#include "companion/recording_app.h"
#include "companion/routes/webcam/media.h"
#include "companion/running_companion.h"
#include "companion/server.h"
#include "framework/runtime.h"
#include "media/devices/ffmpeg.h"
#include "media/mjpeg.h"
#include "platform/platform.h"
#include "testing/captured_output.h"
#include "testing/temp_home.h"
#include "testing/wait.h"

namespace zeph::webcam {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool ready() { return std::getenv("ZEPH_PRIVATE_NET") && std::getenv("DISPLAY") && fs::exists("/usr/bin/ffmpeg"); }

struct Curl {
    int exit_code = -1;
    std::string out, err;
    long status() const { return std::atol(err.substr(err.rfind('\n', err.size() - 2) + 1).c_str()); }
};

class Media : public RunningCompanion {
protected:
    void SetUp() override {
        if (!ready()) GTEST_SKIP() << "needs its CTest entry: a private network, an X server and ffmpeg";
        start_server();
        if (HasFatalFailure()) return;
        base = "http://127.0.0.1:" + std::to_string(port);
    }
    void TearDown() override {
        if (server) {
            auto inner = state.inner->lock();
            stop_capture(*inner);
        }
        RunningCompanion::TearDown();
    }

    std::string url(const std::string& path, bool with_token = true) const {
        return base + path + (with_token ? (path.find('?') == std::string::npos ? "?token=" : "&token=") + *state.token : "");
    }
    // curl with its status code as the last line of its error output.
    Curl curl(std::vector<std::string> args, std::chrono::seconds limit = 30s) {
        args.insert(args.begin(), {"-s", "-S", "-w", "%{stderr}\n%{http_code}"});
        auto run = platform::run_capture({"curl", args}, {}, limit);
        if (!run) return {};
        return {run->exit_code, run->out, run->err};
    }
    Curl configure(const std::string& body) {
        return curl({"-X", "POST", "-H", "Authorization: Bearer " + *state.token, "-H", "Content-Type: application/json",
                     "--data", body, base + "/webcam/configure"});
    }
    // Writes an executable file.
    void script(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
        fs::permissions(path, fs::perms::owner_all);
    }
    bool running() { return state.inner->lock()->running; }

    std::string base;
};

std::size_t parts_in(const std::string& body) {
    std::size_t count = 0;
    for (auto at = body.find("--frame\r\nContent-Type: image/jpeg\r\n"); at != std::string::npos;
         at = body.find("--frame\r\nContent-Type: image/jpeg\r\n", at + 1))
        ++count;
    return count;
}

// What follows the body's whole parts, each read by its length as a reader that trusts it would.
std::string after_whole_parts(std::string_view body) {
    static constexpr std::string_view head = "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: ";
    while (body.starts_with(head)) {
        const auto end = body.find("\r\n\r\n");
        if (end == std::string_view::npos) break;
        const auto length = std::strtoull(std::string(body.substr(head.size(), end - head.size())).c_str(), nullptr, 10);
        const auto next = end + 4 + length + 2;
        if (next > body.size() || body.substr(next - 2, 2) != "\r\n") break;
        body.remove_prefix(next);
    }
    return std::string(body);
}

TEST_F(Media, AScreenSnapshotHasTheDisplaysSize) {
    ASSERT_EQ(configure(R"({"sourceType":"screen","resolution":"native"})").status(), 200);
    const auto file = home.path() / "snapshot.jpg";
    auto got = curl({"-o", file.string(), url("/snapshot")});
    ASSERT_EQ(got.status(), 200) << got.err;
    auto probe = platform::run_capture(
        {"ffprobe",
         {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "csv=p=0", file.string()}},
        {}, 30s);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->out, "800,600\n");
    EXPECT_TRUE(running());  // a snapshot leaves the capture running
}

TEST_F(Media, ViewersShareOneCaptureAtFifteenPartsASecondAndTheNinthIsRefused) {
    ASSERT_EQ(configure(R"({"sourceType":"screen","resolution":"native"})").status(), 200);
    // Started first (a start answers at the first frame), so that the viewers' seconds are all
    // capture at its steady rate.
    ASSERT_EQ(curl({"-X", "POST", "-H", "Authorization: Bearer " + *state.token, base + "/webcam/start"}).status(), 200);
    // Two viewers and a slow one, for four seconds.
    std::vector<std::future<Curl>> viewers;
    for (const char* rate : {"", "", "300k"}) {
        std::vector<std::string> args = {"-N", "--max-time", "4"};
        if (*rate) args.insert(args.end(), {"--limit-rate", rate});
        args.push_back(url("/stream"));
        viewers.push_back(std::async(std::launch::async, [this, args] { return curl(args); }));
    }
    std::optional<int> pid;
    for (auto& v : viewers) {
        auto got = v.get();
        EXPECT_EQ(got.exit_code, 28) << got.err;  // the time limit ended it
        const auto parts = parts_in(got.out);
        EXPECT_GE(parts, 40u) << "about 15 a second";
        EXPECT_LE(parts, 75u);
        if (!pid) pid = state.inner->lock()->ffmpeg_child->pid();
        EXPECT_EQ(state.inner->lock()->ffmpeg_child->pid(), *pid) << "one capture for all";
    }

    // Eight at once hold every place; the ninth is refused. The viewers above let theirs go
    // at the next frame after they left.
    ASSERT_TRUE(test::wait_until([&] { return state.viewers->load() == 0; }, 10s)) << state.viewers->load();
    std::vector<std::future<Curl>> eight;
    for (int i = 0; i < kMaxViewers; ++i)
        eight.push_back(std::async(std::launch::async, [this] { return curl({"-N", "--max-time", "6", url("/stream")}); }));
    ASSERT_TRUE(test::wait_until([&] { return state.viewers->load() == kMaxViewers; }, 10s)) << state.viewers->load();
    auto ninth = curl({url("/stream")});
    EXPECT_EQ(ninth.status(), 503);
    EXPECT_EQ(ninth.out, R"({"error":"Too many viewers"})");
    for (auto& v : eight) EXPECT_GT(parts_in(v.get().out), 0u);
    EXPECT_TRUE(test::wait_until([&] { return state.viewers->load() == 0; }, 10s));
}

TEST_F(Media, OpenStreamsHoldNoThreadAndAGoneViewerIsNoticedAtOnce) {
    ASSERT_EQ(configure(R"({"sourceType":"screen","resolution":"native"})").status(), 200);
    // Twenty build streams and every viewer place, none of them read.
    std::vector<int> open;
    auto ask = [&](const std::string& target) {
        int fd = test::connect_loopback(port);
        ASSERT_GE(fd, 0);
        test::send_text(fd, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        open.push_back(fd);
    };
    for (int i = 0; i < 20; ++i) ask("/build/stream?token=" + token);
    for (int i = 0; i < kMaxViewers; ++i) ask("/stream?token=" + token);
    auto logged = [&](const std::string& path) {
        std::size_t n = 0;
        for (auto& e : app->events("debug-log")) n += e.payload.value("path", "") == path;
        return n;
    };
    ASSERT_TRUE(test::wait_until([&] { return logged("/build/stream") == 20 && state.viewers->load() == kMaxViewers; }, 30s))
        << logged("/build/stream") << " " << state.viewers->load();
    const auto start = std::chrono::steady_clock::now();
    auto status = curl({base + "/webcam/status"}, 10s);
    EXPECT_EQ(status.status(), 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    // A viewer that goes gives its place back without waiting for a frame to fail on.
    ::close(open.back());
    open.pop_back();
    EXPECT_TRUE(test::wait_until([&] { return state.viewers->load() == kMaxViewers - 1; }, 5s));
    for (int fd : open) ::close(fd);
    EXPECT_TRUE(test::wait_until([&] { return state.viewers->load() == 0; }, 10s));
}

TEST_F(Media, StopAnswersAfterFfmpegHasExitedAndLeavesNoZombie) {
    ASSERT_EQ(configure(R"({"sourceType":"screen"})").status(), 200);
    auto started = curl({"-X", "POST", "-H", "Authorization: Bearer " + *state.token, base + "/webcam/start"});
    ASSERT_EQ(started.status(), 200);
    EXPECT_EQ(started.out, R"({"status":"started"})");
    const int pid = state.inner->lock()->ffmpeg_child->pid();
    // A bodiless POST, as curl sends it: answered at once.
    const auto asked = std::chrono::steady_clock::now();
    auto stopped = curl({"-X", "POST", "-H", "Authorization: Bearer " + *state.token, base + "/webcam/stop"}, 10s);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);
    EXPECT_EQ(stopped.status(), 200);
    EXPECT_EQ(stopped.out, R"({"status":"stopped"})");
    EXPECT_EQ(test::process_state(pid), 0) << "ended and reaped by the time the stop answered";
    EXPECT_FALSE(running());
    // Without the token nothing starts.
    EXPECT_EQ(curl({"-X", "POST", base + "/webcam/start"}).status(), 401);
    EXPECT_EQ(curl({url("/stream", false)}).status(), 401);
    EXPECT_EQ(curl({"-H", "Authorization: Bearer wrong", url("/snapshot")}).status(), 401);
    EXPECT_FALSE(running());
}

TEST_F(Media, TheCameraCommandLineReachesTheCachedCopy) {
    // The cached copy is a wrapper that keeps its arguments and plays a test picture instead.
    const auto args_file = home.path() / "args";
    script(home.path() / "home/.zephforge/bin" / kFfmpegFileName,
           "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + args_file.string() +
               "\nexec /usr/bin/ffmpeg -hide_banner -loglevel error -re -f lavfi -i testsrc2=size=640x480:rate=15 "
               "-f mjpeg -q:v 5 -an pipe:1\n");
    ASSERT_EQ(configure(R"({"sourceType":"camera","videoDevice":"3","resolution":"640x480","framerate":15})").status(), 200);
    const auto file = home.path() / "camera.jpg";
    // A token in percent escapes is the same token.
    std::string escaped;
    for (char c : *state.token) escaped += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    auto got = curl({"-o", file.string(), base + "/snapshot?token=" + escaped});
    ASSERT_EQ(got.status(), 200) << got.err;
    auto recorded = platform::read_file(args_file);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(*recorded,
              "-f\nv4l2\n-framerate\n15\n-video_size\n640x480\n-i\n/dev/video3\n-f\nmjpeg\n-q:v\n5\n-r\n15\n-an\npipe:1\n");
    auto text = platform::read_file(file);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->substr(0, 2), "\xFF\xD8");
}

TEST_F(Media, ACameraThatCannotOpenFailsTheStartWithFfmpegsReason) {
    if (fs::exists("/dev/video7")) GTEST_SKIP();
    ASSERT_EQ(configure(R"({"sourceType":"camera","videoDevice":"/dev/video7"})").status(), 200);
    const std::string reason = "Cannot open video device /dev/video7: No such file or directory";
    const auto asked = std::chrono::steady_clock::now();
    auto started = curl({"-X", "POST", "-H", "Authorization: Bearer " + *state.token, base + "/webcam/start"});
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    EXPECT_EQ(started.status(), 500);
    EXPECT_EQ(started.out, R"({"error":")" + reason + R"(","status":"error"})");
    EXPECT_FALSE(running());
    // The stream and the snapshot say so too, instead of a silent stream and a 504.
    for (const char* path : {"/stream", "/snapshot"}) {
        auto got = curl({url(path)});
        EXPECT_EQ(got.status(), 500) << path;
        EXPECT_EQ(got.out, R"({"error":"Failed to start capture: )" + reason + R"("})") << path;
    }
    EXPECT_EQ(state.viewers->load(), 0);
}

TEST_F(Media, AKilledCaptureIsRestartedForItsViewersAndAfterFailedRestartsTheirStreamsEnd) {
    ASSERT_EQ(configure(R"({"sourceType":"screen","resolution":"native"})").status(), 200);
    test::CapturedOutput err(STDERR_FILENO);
    const auto out_a = home.path() / "a.mjpeg", out_b = home.path() / "b.mjpeg";
    auto parts = [](const fs::path& file) {
        auto text = platform::read_file(file);
        return text ? parts_in(*text) : 0u;
    };
    std::vector<std::future<Curl>> viewers;
    for (const auto& file : {out_a, out_b})
        viewers.push_back(std::async(std::launch::async, [this, file] {
            return curl({"-N", "--max-time", "60", "-o", file.string(), url("/stream")}, 90s);
        }));
    ASSERT_TRUE(test::wait_until([&] { return parts(out_a) > 0 && parts(out_b) > 0; }, 20s));
    const int first = state.inner->lock()->ffmpeg_child->pid();
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    const auto killed = std::chrono::steady_clock::now();
    // A new ffmpeg, and fresh frames for both viewers.
    ASSERT_TRUE(test::wait_until(
        [&] {
            auto inner = state.inner->lock();
            return inner->ffmpeg_child && inner->ffmpeg_child->pid() != first;
        },
        10s));
    const auto a = parts(out_a), b = parts(out_b);
    ASSERT_TRUE(test::wait_until([&] { return parts(out_a) >= a + 3 && parts(out_b) >= b + 3; }, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 5s);
    EXPECT_TRUE(running());
    EXPECT_NE(err.text().find("[MJPEG] Capture ended unexpectedly, restarting in 500 ms (1 of 3)\n"), std::string::npos);

    // A display that is not there: every restart fails, and then the streams end.
    ASSERT_EQ(configure(R"({"videoDevice":":97"})").status(), 200);
    ASSERT_EQ(::kill(state.inner->lock()->ffmpeg_child->pid(), SIGKILL), 0);
    for (auto& v : viewers) {
        ASSERT_EQ(v.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(v.get().exit_code, 0) << "the stream ended, not the time limit";
    }
    for (const auto& file : {out_a, out_b}) {
        auto body = platform::read_file(file);
        ASSERT_TRUE(body);
        EXPECT_EQ(after_whole_parts(*body), "--frame--\r\n") << file;
    }
    EXPECT_FALSE(running());
    EXPECT_TRUE(test::wait_until([&] { return state.viewers->load() == 0; }, 10s));
    const auto text = err.text();
    EXPECT_NE(text.find("restarting in 2000 ms (3 of 3)\n"), std::string::npos);
    EXPECT_NE(text.find("[MJPEG] Capture could not be restarted after 3 attempts, ending the streams\n"), std::string::npos);
}

TEST_F(Media, ANamedViewerIsEndedByItsName) {
    ASSERT_EQ(configure(R"({"sourceType":"screen","resolution":"native"})").status(), 200);
    auto named = std::async(std::launch::async, [this] {
        return curl({"-N", "--max-time", "60", url("/stream?viewer=panel-1")}, 90s);
    });
    auto other = std::async(std::launch::async, [this] {
        return curl({"-N", "--max-time", "6", url("/stream?viewer=panel-2")});
    });
    ASSERT_TRUE(test::wait_until([&] { return state.viewers->load() == 2; }, 20s));
    state.named_viewers->end("panel-1");  // before or after its subscription: it ends either way
    ASSERT_EQ(named.wait_for(10s), std::future_status::ready);
    const auto ended = named.get();
    EXPECT_EQ(ended.exit_code, 0);
    // Whole parts (if any came before the end), then the closing line: no part cut short.
    EXPECT_EQ(after_whole_parts(ended.out), "--frame--\r\n");
    EXPECT_TRUE(test::wait_until([&] { return state.viewers->load() == 1; }, 10s));
    EXPECT_EQ(other.get().exit_code, 28) << "the other stream went on to its time limit";
    EXPECT_EQ(state.named_viewers->end("panel-1"), 0u);
}

TEST_F(Media, AWindowLoopOnNoWindowEndsAfterTenFailuresAtOneFramePerSecond) {
    test::CapturedOutput out(STDOUT_FILENO);
    // Refused until the kind is a window and the id a number.
    EXPECT_EQ(configure(R"({"sourceType":"camera","videoDevice":"-f"})").out, R"({"error":"Invalid video device identifier"})");
    ASSERT_EQ(configure(R"({"sourceType":"window","videoDevice":"abc"})").status(), 200);
    auto refused = curl({"-X", "POST", "-H", "Authorization: Bearer " + *state.token, base + "/webcam/start"});
    EXPECT_EQ(refused.status(), 500);
    EXPECT_EQ(refused.out, R"({"error":"Invalid window ID: abc","status":"error"})");

    ASSERT_EQ(configure(R"({"videoDevice":"123","framerate":15})").status(), 200);
    {
        auto inner = state.inner->lock();
        inner->settings.framerate = 1;  // below what configure allows: the slowest loop
    }
    ASSERT_EQ(curl({"-X", "POST", "-H", "Authorization: Bearer " + *state.token, base + "/webcam/start"}).status(), 200);
    EXPECT_TRUE(running());
    EXPECT_TRUE(test::wait_until([&] { return !running(); }, 30s));
    const auto text = out.text();
    EXPECT_NE(text.find("[WindowCapture] Starting capture loop: window_id=123, fps=1\n"), std::string::npos);
    EXPECT_NE(text.find("[WindowCapture] 10 consecutive failures \u2014 window likely closed, stopping\n"
                        "[WindowCapture] Capture loop ended, total frames: 0\n"),
              std::string::npos);
}

TEST_F(Media, TheDeviceRouteListsTheDisplay) {
    auto got = curl({"-H", "Authorization: Bearer " + *state.token, base + "/webcam/devices"});
    ASSERT_EQ(got.status(), 200);
    auto value = Json::parse(got.out);
    EXPECT_EQ(got.out.rfind(R"({"videoDevices":)", 0), 0u);
    ASSERT_EQ(value["screenDevices"].size(), 1u);
    EXPECT_EQ(value["screenDevices"][0]["index"].get<std::string>().front(), ':');
    EXPECT_EQ(value["audioDevices"], Json::array());
}

}  // namespace
}  // namespace zeph::webcam
