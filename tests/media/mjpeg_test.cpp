// The capture pieces that are pure: the frame cutter, the stream part, ffmpeg's arguments,
// window ids and pacing.
#include "media/mjpeg.h"

#include <gtest/gtest.h>

#include "testing/temp_home.h"

namespace zeph::webcam {
namespace {

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

TEST(FrameCutter, CutsFromStartToEndMarkerAcrossReads) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        std::vector<std::string> frames;
        std::size_t held;
    };
    const std::string frame = bytes({0xFF, 0xD8, 1, 2, 0xFF, 0xD9});
    const Case cases[] = {
        {"leading byte goes with the frame",
         {bytes({0x00, 0xFF, 0xD8, 0xFF, 0xD9, 0xFF, 0xD8})},
         {bytes({0xFF, 0xD8, 0xFF, 0xD9})},
         2},
        {"start and one byte: not yet", {bytes({0xFF, 0xD8, 0xFF})}, {}, 3},
        {"two in one read", {frame + frame}, {frame, frame}, 0},
        {"split over two reads", {frame.substr(0, 3), frame.substr(3)}, {frame}, 0},
        {"end marker split between reads", {frame.substr(0, 5), frame.substr(5)}, {frame}, 0},
        {"end before start is not an end",
         {bytes({0xFF, 0xD9, 0xFF, 0xD8, 7, 0xFF, 0xD9})},
         {bytes({0xFF, 0xD8, 7, 0xFF, 0xD9})},
         0},
        {"start marker split between reads",
         {bytes({9, 0xFF}), bytes({0xD8, 5, 5, 0xFF, 0xD9})},
         {bytes({0xFF, 0xD8, 5, 5, 0xFF, 0xD9})},
         0},
        {"no marker", {"plain bytes"}, {}, 11},
    };
    for (const auto& c : cases) {
        FrameCutter cutter;
        std::vector<std::string> got;
        for (const auto& read : c.reads)
            for (auto& f : cutter.feed(read)) got.push_back(std::move(f));
        EXPECT_EQ(got, c.frames) << c.name;
        EXPECT_EQ(cutter.held(), c.held) << c.name;
    }
}

TEST(FrameCutter, OverTenMebibytesWithoutAFrameIsDropped) {
    FrameCutter cutter;
    const std::string chunk(64 * 1024, 'x');
    std::size_t overflowed = 0;
    std::size_t reads = 0;
    cutter.feed(bytes({0xFF, 0xD8}));
    while (!overflowed) {
        cutter.feed(chunk, &overflowed);
        ++reads;
    }
    EXPECT_EQ(overflowed / (1024 * 1024), 10u);
    EXPECT_GT(overflowed, FrameCutter::kOverflowLimit);
    EXPECT_EQ(cutter.held(), 0u);
    EXPECT_EQ(reads, 160u);
}

TEST(StreamPart, LayoutByteForByte) {
    const std::string frame(1234, 'j');
    const auto part = mjpeg_part(frame);
    EXPECT_EQ(part.size(), 1295u);
    EXPECT_EQ(part, "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: 1234\r\n\r\n" + frame + "\r\n");
    EXPECT_EQ(mjpeg_part(""), "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: 0\r\n\r\n\r\n");
}

TEST(FfmpegArguments, CameraAndScreen) {
    WebcamSettings camera;
    camera.resolution = "1280x720";
    camera.framerate = 30;
    EXPECT_EQ(ffmpeg_capture_args(camera, "/dev/video0"),
              (std::vector<std::string>{"-f", "v4l2", "-framerate", "30", "-video_size", "1280x720", "-i", "/dev/video0", "-f",
                                        "mjpeg", "-q:v", "5", "-r", "15", "-an", "pipe:1"}));
    struct Case {
        const char* resolution;
        std::vector<std::string> scale;
    };
    const Case cases[] = {{"1920x1080", {"-vf", "scale=1920:1080"}}, {"native", {}}, {"1920", {}}, {"axb", {"-vf", "scale=a:b"}}};
    for (const auto& c : cases) {
        WebcamSettings screen;
        screen.source_type = SourceType::Screen;
        screen.framerate = 15;
        screen.resolution = c.resolution;
        std::vector<std::string> want = {"-f",   "x11grab", "-draw_mouse", "1",    "-framerate", "15", "-i",
                                         ":3.0", "-f",      "mjpeg",       "-q:v", "5",          "-r", "15"};
        want.insert(want.end(), c.scale.begin(), c.scale.end());
        want.insert(want.end(), {"-an", "pipe:1"});
        EXPECT_EQ(ffmpeg_capture_args(screen, ":3.0"), want) << c.resolution;
    }
}

TEST(FfmpegArguments, TheDeviceComesOnlyInAllowedForms) {
    test::TempHome home;
    home.set("DISPLAY", ":9");
    WebcamSettings s;
    s.video_device = "2";
    EXPECT_EQ(capture_device(s), "/dev/video2");
    s.video_device = "-f lavfi";
    EXPECT_EQ(capture_device(s), std::nullopt);
    s.source_type = SourceType::Screen;
    s.video_device = "0";
    EXPECT_EQ(capture_device(s), ":9.0");
    s.video_device = ":4.1";
    EXPECT_EQ(capture_device(s), ":4.1");
    s.video_device = "/dev/video0";
    EXPECT_EQ(capture_device(s), std::nullopt);
}

TEST(WindowCapture, IdsAndPacing) {
    struct Id {
        const char* text;
        std::optional<std::uint32_t> id;
    };
    const Id ids[] = {{"+132456", 132456u},         {"0", 0u},           {"4294967295", 4294967295u},
                      {"abc", std::nullopt},        {"", std::nullopt},  {"-5", std::nullopt},
                      {"4294967296", std::nullopt}, {"+", std::nullopt}, {" 1", std::nullopt},
                      {"1 ", std::nullopt}};
    for (const auto& c : ids) EXPECT_EQ(parse_window_id(c.text), c.id) << c.text;
    struct Pace {
        std::uint32_t fps;
        int interval_ms;
        std::uint32_t limit;
    };
    const Pace paces[] = {{0, 1000, 10}, {1, 1000, 10}, {2, 500, 20}, {15, 66, 150}, {24, 41, 240}, {30, 33, 300}, {60, 16, 600}};
    for (const auto& c : paces) {
        auto p = window_pacing(c.fps);
        EXPECT_EQ(p.interval.count(), c.interval_ms) << c.fps;
        EXPECT_EQ(p.failure_limit, c.limit) << c.fps;
    }
}

TEST(FfmpegLog, DropsProgressLinesAndKeepsDiagnosticsWholeAcrossReads) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        std::vector<std::string> lines;
        std::string reason;
    };
    const std::string progress =
        "frame=   42 fps= 15 q=5.0 size=     512kB time=00:00:02.80 bitrate=1497.8kbits/s speed=1.01x    \r";
    const Case cases[] = {
        {"progress rewritten with CRs", {progress, progress, progress}, {}, ""},
        {"audio-only progress", {"size=     256kB time=00:00:01.00 bitrate= 2000kbits/s speed=1x\r"}, {}, ""},
        {"a progress line split over reads", {progress.substr(0, 30), progress.substr(30)}, {}, ""},
        {"diagnostics between progress lines",
         {progress + "[mjpeg @ 0x55d0] something odd\n" + progress, "Input #0, x11grab, from ':0':\n"},
         {"[mjpeg @ 0x55d0] something odd", "Input #0, x11grab, from ':0':"},
         "something odd"},
        {"a missing device: the component's line is the reason",
         {"[video4linux2,v4l2 @ 0x5618129e6980] Cannot open video d", "evice /dev/video7: No such file or directory\n",
          "/dev/video7: No such file or directory\n"},
         {"[video4linux2,v4l2 @ 0x5618129e6980] Cannot open video device /dev/video7: No such file or directory",
          "/dev/video7: No such file or directory"},
         "Cannot open video device /dev/video7: No such file or directory"},
        {"no component line: the last line",
         {"  Unrecognized option 'bogus'.\nError splitting the argument list\n"},
         {"Unrecognized option 'bogus'.", "Error splitting the argument list"},
         "Error splitting the argument list"},
        {"an unterminated last line comes at the end", {"Exiting normally"}, {"Exiting normally"}, "Exiting normally"},
    };
    for (const auto& c : cases) {
        FfmpegLog log;
        std::vector<std::string> got;
        for (const auto& read : c.reads)
            for (auto& line : log.feed(read)) got.push_back(std::move(line));
        for (auto& line : log.finish()) got.push_back(std::move(line));
        EXPECT_EQ(got, c.lines) << c.name;
        EXPECT_EQ(log.reason(), c.reason) << c.name;
    }
}

}  // namespace
}  // namespace zeph::webcam
