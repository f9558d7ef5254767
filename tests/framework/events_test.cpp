#include "framework/events.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "framework/bridge.h"
#include "framework/test_app.h"

namespace zeph::framework {
namespace {

using test::make_test_app;

using test::delivered;

TEST(Events, PageListenersHearBackEndEventsInOrderAcrossThreads) {
    auto t = make_test_app();
    auto id = t.call("plugin:event|listen", {{"event", "pty-data-session-1"}, {"target", {{"kind", "Any"}}}, {"handler", 7}});
    ASSERT_TRUE(id.has_value());

    // Two producers, each with its own ordered stream, and the main loop draining meanwhile.
    EventSink& sink = t.app->events();
    auto produce = [&](const std::string& tag) {
        for (int i = 0; i < 500; ++i) sink.emit("pty-data-session-1", tag + std::to_string(i));
    };
    std::thread a(produce, "a"), b(produce, "b");
    auto& page = *t.backend->windows.at("main");
    t.backend->pump_until([&] { return delivered(page).size() == 1000; });
    a.join();
    b.join();
    t.backend->run_pending();
    auto items = delivered(page);
    ASSERT_EQ(items.size(), 1000u);
    int next_a = 0, next_b = 0;
    for (auto& item : items) {
        EXPECT_EQ(item["handler"], 7);
        EXPECT_EQ(item["id"], *id);
        EXPECT_EQ(item["event"], "pty-data-session-1");
        std::string p = item["payload"];
        if (p[0] == 'a') EXPECT_EQ(p, "a" + std::to_string(next_a++));
        else
            EXPECT_EQ(p, "b" + std::to_string(next_b++));
    }
    // One drain gives one script per window, not one per event.
    EXPECT_LT(page.scripts.size(), 1000u);
}

TEST(Events, UnlistenAndANewPageStopDeliveries) {
    auto t = make_test_app();
    auto& page = *t.backend->windows.at("main");
    auto first = *t.call("plugin:event|listen", {{"event", "debug-log"}, {"handler", 1}});
    ASSERT_TRUE(t.call("plugin:event|listen", {{"event", "set-theme"}, {"handler", 2}}));
    t.app->events().emit("debug-log", "one");
    t.backend->run_pending();
    ASSERT_EQ(delivered(page).size(), 1u);

    ASSERT_TRUE(t.call("plugin:event|unlisten", {{"event", "debug-log"}, {"eventId", first}}));
    t.app->events().emit("debug-log", "two");
    t.app->events().emit("set-theme", "dark");
    t.backend->run_pending();
    auto items = delivered(page);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1]["payload"], "dark");

    t.app->page_replaced("main");
    t.app->events().emit("set-theme", "light");
    t.backend->run_pending();
    EXPECT_EQ(delivered(page).size(), 2u);
}

// A page that is slow to start listens seconds after the back end began to talk.
TEST(Events, WhatNoPageHasListenedToYetWaitsForTheFirstListenerOfItsName) {
    auto t = make_test_app();
    auto& page = *t.backend->windows.at("main");
    auto& bus = t.app->events();
    std::vector<Json> back_end;
    bus.listen("debug-log", [&](const Json& p) { back_end.push_back(p); });
    bus.emit("debug-log", "started");
    bus.emit("set-theme", "dark");
    bus.emit("debug-log", "server up");
    bus.emit("pty-data-gone", "x");
    t.backend->run_pending();
    EXPECT_EQ(back_end, (std::vector<Json>{"started", "server up"}));  // the back end is not kept waiting
    EXPECT_TRUE(delivered(page).empty());

    // The first listener gets what waited, in order and before what comes after; the back end
    // does not hear it twice.
    auto log = *t.call("plugin:event|listen", {{"event", "debug-log"}, {"handler", 1}});
    bus.emit("debug-log", "later");
    t.backend->run_pending();
    auto items = delivered(page);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]["payload"], "started");
    EXPECT_EQ(items[1]["payload"], "server up");
    EXPECT_EQ(items[2]["payload"], "later");
    EXPECT_EQ(items[0]["id"], log);
    EXPECT_EQ(back_end.size(), 3u);
    ASSERT_TRUE(t.call("plugin:event|listen", {{"event", "set-theme"}, {"handler", 2}}));
    t.backend->run_pending();
    ASSERT_EQ(delivered(page).size(), 4u);
    EXPECT_EQ(delivered(page)[3]["payload"], "dark");

    // Dropped once waiting: what the page let go of, and what a page gone listened to.
    bus.discard([](const std::string& event) { return event == "pty-data-gone"; });
    ASSERT_TRUE(t.call("plugin:event|unlisten", {{"event", "debug-log"}, {"eventId", log}}));
    bus.emit("debug-log", "nobody");
    t.backend->run_pending();
    ASSERT_TRUE(t.call("plugin:event|listen", {{"event", "pty-data-gone"}, {"handler", 3}}));
    ASSERT_TRUE(t.call("plugin:event|listen", {{"event", "debug-log"}, {"handler", 4}}));
    t.backend->run_pending();
    EXPECT_EQ(delivered(page).size(), 4u);
}

TEST(Events, WaitingEventsAreBoundedTheOldestGoingFirst) {
    auto t = make_test_app();
    auto& bus = t.app->events();
    // A payload that alone is over the bound waits not at all; big ones push the oldest out.
    bus.emit("file-received", std::string(EventBus::kHeldBytes + 1, 'x'));
    for (int i = 0; i < 5; ++i) bus.emit("file-received", std::to_string(i) + std::string(EventBus::kHeldBytes / 3, 'x'));
    const std::size_t extra = 20;
    for (std::size_t i = 0; i < EventBus::kHeldPerName + extra; ++i) bus.emit("mobile-activity", int(i));
    t.backend->run_pending();
    ASSERT_TRUE(t.call("plugin:event|listen", {{"event", "mobile-activity"}, {"handler", 1}}));
    ASSERT_TRUE(t.call("plugin:event|listen", {{"event", "file-received"}, {"handler", 2}}));
    t.backend->run_pending();
    std::vector<Json> activity, files;
    for (auto& item : delivered(*t.backend->windows.at("main")))
        (item["event"] == "mobile-activity" ? activity : files).push_back(item["payload"]);
    ASSERT_EQ(activity.size(), EventBus::kHeldPerName);
    for (std::size_t i = 0; i < activity.size(); ++i) EXPECT_EQ(activity[i], int(i + extra));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].get<std::string>()[0], '3');
    EXPECT_EQ(files[1].get<std::string>()[0], '4');
}

TEST(Events, ThePagesEmitReachesBackEndAndPageListeners) {
    auto t = make_test_app();
    std::vector<Json> heard;
    t.app->events().listen("menu-action", [&](const Json& payload) { heard.push_back(payload); });
    ASSERT_TRUE(t.call("plugin:event|listen", {{"event", "menu-action"}, {"handler", 3}}));
    EXPECT_TRUE(t.call("plugin:event|emit", {{"event", "menu-action"}, {"payload", "font-size-small"}}).has_value());
    EXPECT_TRUE(t.call("plugin:event|emit", {{"event", "menu-action"}}).has_value());  // no payload: null
    t.backend->run_pending();
    EXPECT_EQ(heard, (std::vector<Json>{"font-size-small", nullptr}));
    EXPECT_EQ(delivered(*t.backend->windows.at("main")).size(), 2u);

    auto bad = t.call("plugin:event|emit", {{"event", "no spaces"}});
    ASSERT_FALSE(bad.has_value());
}

TEST(Events, InvalidTextInAPayloadStillGetsThrough) {
    auto t = make_test_app();
    ASSERT_TRUE(t.call("plugin:event|listen", {{"event", "pty-data-x"}, {"handler", 1}}));
    t.app->events().emit("pty-data-x", std::string("ok \xff\xfe end"));
    t.backend->run_pending();
    auto items = delivered(*t.backend->windows.at("main"));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["payload"], "ok \xEF\xBF\xBD\xEF\xBF\xBD end");
}

TEST(Events, ThePagesListenersOfAnEventShareItsTextAndAnObjectStaysACopyEach) {
    auto t = make_test_app();
    for (int handler : {1, 2}) ASSERT_TRUE(t.call("plugin:event|listen", {{"event", "pty-data-x"}, {"handler", handler}}));
    for (int handler : {3, 4}) ASSERT_TRUE(t.call("plugin:event|listen", {{"event", "debug-log"}, {"handler", handler}}));
    const std::string chunk = std::string(100'000, 'x') + "\r\n\"";
    t.app->events().emit("pty-data-x", chunk);
    t.app->events().emit("debug-log", Json{{"message", "once each"}});
    t.app->events().emit("pty-data-x", "after");
    t.backend->run_pending();
    auto& page = *t.backend->windows.at("main");
    std::size_t bytes = 0;
    for (auto& s : page.scripts) bytes += s.size();
    EXPECT_LT(bytes, chunk.size() + 1000) << "the chunk went to the page more than once";
    std::vector<std::pair<int, Json>> heard;
    for (auto& item : delivered(page)) heard.emplace_back(item["handler"].get<int>(), item["payload"]);
    const Json message{{"message", "once each"}};
    EXPECT_EQ(heard, (std::vector<std::pair<int, Json>>{
                         {1, chunk}, {2, chunk}, {3, message}, {4, message}, {1, "after"}, {2, "after"}}));
    std::size_t copies = 0;
    for (auto& s : page.scripts)
        for (auto at = s.find("once each"); at != std::string::npos; at = s.find("once each", at + 1)) ++copies;
    EXPECT_EQ(copies, 2u);
}

TEST(State, OneValuePerType) {
    StateStore store;
    struct Counter {
        int value = 0;
    };
    EXPECT_TRUE(store.manage<Counter>(Counter{3}));
    EXPECT_FALSE(store.manage<Counter>(Counter{4}));
    ASSERT_NE(store.try_get<Counter>(), nullptr);
    EXPECT_EQ(store.try_get<Counter>()->value, 3);
    EXPECT_EQ(store.try_get<int>(), nullptr);
}

TEST(Windows, FoundByLabelAndTheLastOneClosedEndsTheLoop) {
    std::vector<std::string> seen;
    AppBuilder builder;
    builder.on_window_event([&](App&, const std::string& label, const WindowEvent& e) {
        if (e.kind == WindowEvent::Kind::Destroyed) seen.push_back(label);
    });
    auto t = make_test_app(std::move(builder));
    ASSERT_NE(t.app->window("main"), nullptr);
    WindowSpec preview{WindowSettings{}, "https://example.org", false};
    preview.settings.label = "preview";
    ASSERT_TRUE(t.app->create_window(preview).has_value());
    EXPECT_FALSE(t.app->create_window(preview).has_value());
    EXPECT_EQ(t.app->window_labels(), (std::vector<std::string>{"main", "preview"}));

    t.app->window_event("preview", WindowEvent{WindowEvent::Kind::Destroyed, {}, {}});
    EXPECT_EQ(t.app->window("preview"), nullptr);
    EXPECT_FALSE(t.backend->exit_code.has_value());
    t.app->window_event("main", WindowEvent{WindowEvent::Kind::Destroyed, {}, {}});
    EXPECT_EQ(t.backend->exit_code, 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"preview", "main"}));
    t.backend->run_pending();
}

TEST(Windows, WorkAfterTheFirstScreenRunsOnceWhenItIsDrawnOrAtItsBound) {
    using namespace std::chrono_literals;
    auto backend = std::make_unique<test::FakeBackend>();
    backend->pages_paint_at_once = false;
    auto* fake = backend.get();
    auto app = AppBuilder().build(test::test_context(), std::move(backend), 2);
    ASSERT_TRUE(app->start().has_value());
    for (const char* label : {"slow", "never"}) {
        WindowSpec spec{WindowSettings{}, "https://example.org", false};
        spec.settings.label = label;
        ASSERT_TRUE(app->create_window(spec).has_value());
    }
    std::vector<std::string> ran;
    auto note = [&](std::string what) { return [&ran, what] { ran.push_back(what); }; };

    app->after_first_paint("main", 1h, note("first"));
    app->after_first_paint("main", 1h, note("second"));
    app->after_first_paint("gone", 1h, note("no such window"));
    EXPECT_EQ(ran, (std::vector<std::string>{"no such window"}));
    app->page_painted("main");
    app->page_painted("main");
    app->after_first_paint("main", 1h, note("after"));
    EXPECT_EQ(ran, (std::vector<std::string>{"no such window", "first", "second", "after"}));

    // Drawn before its bound, and a page that never draws: each runs once, in time's order.
    ran.clear();
    app->after_first_paint("slow", 50ms, note("drawn"));
    app->after_first_paint("never", 100ms, note("bound"));
    app->page_painted("slow");
    ASSERT_TRUE(fake->pump_until([&] { return ran.size() == 2; }));
    app->page_painted("never");
    app->after_first_paint("never", 1h, note("later"));
    fake->run_pending();
    EXPECT_EQ(ran, (std::vector<std::string>{"drawn", "bound", "later"}));
}

TEST(Events, AHolderThatOutlivesTheAppEmitsIntoNothing) {
    std::shared_ptr<EventBus> bus;
    std::atomic<bool> stop = false;
    std::thread emitter;
    {
        auto t = make_test_app();
        bus = t.app->shared_events();
        emitter = std::thread([&] {
            while (!stop) bus->emit("pty-data-late", "x");
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The app and its backend are gone; a terminal's reader thread may still be sending.
    stop = true;
    emitter.join();
    bus->emit("pty-exit-late", nullptr);
}

}  // namespace
}  // namespace zeph::framework
