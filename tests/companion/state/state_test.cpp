#include "companion/state/state.h"

#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "testing/captured_output.h"
#include "testing/fifo.h"
#include "testing/temp_home.h"
#include "testing/wait.h"

namespace zeph::webcam {
namespace {

TEST(WebcamSettings, OnlyAWholeValidObjectIsUsed) {
    struct Case {
        const char* text;
        bool valid;
        std::uint32_t framerate;
        const char* resolution;
    };
    const Case cases[] = {
        {R"({"framerate": 15})", true, 15, "1280x720"},
        {R"({"resolution": "1920x1080", "other": [1, {"a": 2}], "other": 3})", true, 30, "1920x1080"},
        {"{}  \r\n\t", true, 30, "1280x720"},
        {R"({"framerate": 15} x)", false, 0, ""},
        {R"({"source_type": "Camera"})", false, 0, ""},
        {R"({"framerate": -1})", false, 0, ""},
        {R"({"framerate": 30.0})", false, 0, ""},
        {R"({"framerate": 4294967296})", false, 0, ""},
        {R"({"resolution": "640x480", "resolution": "640x480"})", false, 0, ""},
        {R"({"video_device": null})", false, 0, ""},
        {"[1]", false, 0, ""},
        {"{\"video_device\": \"\xFF\"}", false, 0, ""},
    };
    for (const auto& c : cases) {
        auto parsed = parse_settings(c.text);
        ASSERT_EQ(parsed.has_value(), c.valid) << c.text;
        if (!parsed) continue;
        EXPECT_EQ(parsed->framerate, c.framerate) << c.text;
        EXPECT_EQ(parsed->resolution, c.resolution) << c.text;
        EXPECT_EQ(parsed->video_device, "0");
        EXPECT_EQ(parsed->source_type, SourceType::Camera);
    }
}

TEST(WebcamSettings, SavedAsEightLinesAndLoadedBack) {
    test::TempHome home;
    EXPECT_EQ(load_webcam_settings().resolution, "1280x720");
    EXPECT_FALSE(platform::fs::exists(*webcam_dir()));  // loading creates nothing
    WebcamSettings s;
    s.framerate = 60;
    s.source_type = SourceType::Screen;
    ASSERT_TRUE(save_webcam_settings(s));
    auto text = platform::read_file(*webcam_settings_path());
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "{\n  \"video_device\": \"0\",\n  \"video_device_name\": \"\",\n  \"audio_device\": \"0\",\n"
              "  \"resolution\": \"1280x720\",\n  \"framerate\": 60,\n  \"source_type\": \"screen\"\n}");
    EXPECT_EQ(load_webcam_settings().source_type, SourceType::Screen);
    EXPECT_EQ(std::distance(platform::fs::directory_iterator(*webcam_dir()), {}), 1);  // no temporary file left
}

TEST(WebcamSettings, APipeOrADeviceInPlaceOfTheFileIsRefusedAtOnceAndGivesTheDefaults) {
    test::TempHome home;
    ASSERT_TRUE(platform::make_directories(*webcam_dir()));
    test::Fifo fifo(*webcam_settings_path());
    ASSERT_TRUE(fifo.ok());
    test::CapturedOutput err(STDERR_FILENO);
    auto loading = std::async(std::launch::async, [] { return load_webcam_settings(); });
    const bool at_once = loading.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    while (loading.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) fifo.release();
    EXPECT_TRUE(at_once) << "the load waited on the pipe";
    EXPECT_EQ(loading.get().resolution, "1280x720");
    EXPECT_NE(err.text().find("[Webcam] Ignoring " + webcam_settings_path()->string() + ": not a regular file"),
              std::string::npos)
        << err.text();

    platform::fs::remove(*webcam_settings_path());
    platform::fs::create_symlink("/dev/zero", *webcam_settings_path());
    EXPECT_EQ(load_webcam_settings().framerate, 30u);
}

TEST(WebcamState, TwoStatesNeverShareATokenAndTheValueKeysComeInByteOrder) {
    test::TempHome home;
    auto a = create_webcam_state(nullptr);
    auto b = create_webcam_state(nullptr);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->token->size(), 64u);
    EXPECT_EQ(a->token->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*a->token, *b->token);
    EXPECT_EQ(a->inner->lock()->port, 3002);
    EXPECT_EQ(
        webcam_settings_to_value({}).dump(),
        R"({"audio_device":"0","framerate":30,"resolution":"1280x720","source_type":"camera","video_device":"0","video_device_name":""})");
    EXPECT_FALSE(is_valid_resolution("native", false));
    EXPECT_TRUE(is_valid_resolution("native", true));
    EXPECT_FALSE(is_valid_resolution("1280X720", true));
}

TEST(FairLock, ThreadsAndCoroutinesGetTheLockInTheOrderTheyAsked) {
    Guarded<std::vector<int>> order(std::vector<int>{});
    boost::asio::io_context io;
    std::optional<Guarded<std::vector<int>>::Locked> held = order.lock();  // everybody below queues behind this
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
        if (i % 2 == 0) {
            threads.emplace_back([&, i] {
                auto locked = order.lock();
                locked->push_back(i);
            });
        } else {
            boost::asio::co_spawn(
                io,
                [&, i]() -> boost::asio::awaitable<void> {
                    auto locked = co_await order.async_lock();
                    locked->push_back(i);
                },
                boost::asio::detached);
            io.poll();  // runs the coroutine up to its wait, without blocking this thread
        }
        // Each asks before the next one starts.
        ASSERT_TRUE(test::wait_until([&] { return order.queued() == static_cast<std::size_t>(i + 1); }));
    }
    std::thread runner([&] { io.run(); });
    held.reset();
    for (auto& t : threads) t.join();
    runner.join();
    EXPECT_EQ(*order.lock(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(Broadcast, LateSubscribersSeeOnlyNewItemsAndLaggardsHearWhatTheyLost) {
    Broadcast<int> channel(3);
    EXPECT_EQ(channel.send(1), 0u);  // nobody listens: dropped
    auto rx = channel.subscribe();
    for (int i = 2; i <= 6; ++i) EXPECT_EQ(channel.send(i), 1u);
    auto first = rx->try_recv();
    EXPECT_EQ(first.lost, 2u);
    EXPECT_EQ(first.item, 4);
    EXPECT_EQ(rx->try_recv().item, 5);
    EXPECT_EQ(rx->try_recv().item, 6);
    EXPECT_FALSE(rx->try_recv().item);
}

}  // namespace
}  // namespace zeph::webcam
