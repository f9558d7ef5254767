#include "framework/events.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "framework/bridge.h"
#include "framework/test_app.h"

namespace zeph::framework {
namespace {

using test::make_test_app;

// The payloads that reached one page, in order, read back from the scripts run in it.
std::vector<Json> delivered(const test::FakeWindow& w) {
    std::vector<Json> out;
    const std::string prefix = "window.__ZEPH_DELIVER__ && window.__ZEPH_DELIVER__(";
    for (auto& s : w.scripts) {
        EXPECT_TRUE(s.starts_with(prefix)) << s;
        auto items = Json::parse(s.substr(prefix.size(), s.size() - prefix.size() - 2));
        for (auto& item : items) out.push_back(item);
    }
    return out;
}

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
        else EXPECT_EQ(p, "b" + std::to_string(next_b++));
    }
    // One drain gives one script per window, not one per event.
    EXPECT_LT(page.scripts.size(), 1000u);
}

TEST(Events, UnlistenAndANewPageStopDeliveries) {
    auto t = make_test_app();
    auto& page = *t.backend->windows.at("main");
    auto first = *t.call("plugin:event|listen", {{"event", "debug-log"}, {"handler", 1}});
    t.call("plugin:event|listen", {{"event", "set-theme"}, {"handler", 2}});
    t.app->events().emit("debug-log", "one");
    t.backend->run_pending();
    ASSERT_EQ(delivered(page).size(), 1u);

    t.call("plugin:event|unlisten", {{"event", "debug-log"}, {"eventId", first}});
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

TEST(Events, ThePagesEmitReachesBackEndAndPageListeners) {
    auto t = make_test_app();
    std::vector<Json> heard;
    t.app->events().listen("menu-action", [&](const Json& payload) { heard.push_back(payload); });
    t.call("plugin:event|listen", {{"event", "menu-action"}, {"handler", 3}});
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
    t.call("plugin:event|listen", {{"event", "pty-data-x"}, {"handler", 1}});
    t.app->events().emit("pty-data-x", std::string("ok \xff\xfe end"));
    t.backend->run_pending();
    auto items = delivered(*t.backend->windows.at("main"));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["payload"], "ok \xEF\xBF\xBD\xEF\xBF\xBD end");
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
