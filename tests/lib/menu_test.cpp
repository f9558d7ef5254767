#include "lib/menu.h"

#include <gtest/gtest.h>

#include "framework/test_app.h"

namespace zeph::desktop {
namespace {

using framework::Json;
using framework::MenuEntry;

struct Heard {
    std::string event;
    Json payload;
    bool operator==(const Heard&) const = default;
};

// An app whose every menu event is recorded, with the menu built as set-up builds it.
struct MenuApp {
    test::TestApp t = test::make_test_app();
    std::vector<Heard> heard;
    MenuApp() {
        (void)build_app_menu(*t.app);
        for (const char* event : {"set-font-size", "set-line-height", "set-font-family", "set-theme", "show-api-panel",
                                  "show-device-info", "toggle-tts"})
            t.app->events().listen(event, [this, event](const Json& p) { heard.push_back({event, p}); });
    }
    std::vector<Heard> run(std::string_view id) {
        heard.clear();
        handle_menu_action(*t.app, id);
        t.backend->run_pending();
        return heard;
    }
    test::FakeWindow& main() { return *t.backend->windows.at("main"); }
    std::string tts_text() { return t.app->state<TtsMenuState>().item->text(); }
};

TEST(MenuActions, IdsBecomeEventsToThePage) {
    MenuApp m;
    const std::pair<const char*, std::vector<Heard>> cases[] = {
        {"font-size-small", {{"set-font-size", "small"}}},
        {"font-size-", {{"set-font-size", ""}}},
        {"font-size-huge", {{"set-font-size", "huge"}}},  // suffixes are passed on unchecked
        {"line-height-relaxed", {{"set-line-height", "relaxed"}}},
        {"font-family-jetbrains-mono", {{"set-font-family", "jetbrains-mono"}}},
        {"font-family-default", {{"set-font-family", "default"}}},
        {"theme-midnight", {{"set-theme", "midnight"}}},
        {"theme-", {{"set-theme", ""}}},
        {"show-api-docs", {{"show-api-panel", "docs"}}},
        {"show-api-test", {{"show-api-panel", "test"}}},
        {"show-device-info", {{"show-device-info", nullptr}}},
        {"toggle-tts", {{"toggle-tts", nullptr}}},
        {"Theme-light", {}},
        {"FONT-SIZE-small", {}},
        {"theme", {}},
        {"font-size", {}},
        {"no-such-id", {}},
        {"", {}},
    };
    for (const auto& [id, events] : cases) EXPECT_EQ(m.run(id), events) << id;
}

TEST(MenuActions, WindowActionsChangeTheMainWindow) {
    MenuApp m;
    struct Case {
        const char* id;
        int width, height;
    };
    const Case sizes[] = {{"screen-size-hd", 1280, 720},      {"screen-size-fhd", 1920, 1080}, {"screen-size-qhd", 2560, 1440},
                          {"screen-size-default", 1200, 800}, {"screen-size-", 1200, 800},     {"screen-size-4k", 1200, 800}};
    for (const auto& c : sizes) {
        int centred = m.main().centered;
        EXPECT_TRUE(m.run(c.id).empty());
        ASSERT_FALSE(m.main().inner_sizes.empty());
        EXPECT_EQ(m.main().inner_sizes.back().width, c.width) << c.id;
        EXPECT_EQ(m.main().inner_sizes.back().height, c.height) << c.id;
        EXPECT_EQ(m.main().centered, centred + 1) << c.id;
    }

    m.run("toggle-fullscreen");
    EXPECT_TRUE(m.main().fullscreen);
    m.run("toggle-fullscreen");
    EXPECT_FALSE(m.main().fullscreen);
    m.run("window-minimize");
    EXPECT_TRUE(m.main().minimized);
    m.run("window-close");
    EXPECT_EQ(m.main().close_requests, 1);
    EXPECT_FALSE(m.t.backend->exit_code.has_value());
    m.run("app-quit");
    EXPECT_EQ(m.t.backend->exit_code, 0);
}

TEST(MenuActions, WithoutAMainWindowWindowActionsDoNothing) {
    framework::AppContext context = test::test_context();
    context.config.windows[0].label = "other";
    auto t = test::make_test_app(framework::AppBuilder(), context);
    for (const char* id : {"screen-size-hd", "toggle-fullscreen", "window-minimize", "window-close"})
        handle_menu_action(*t.app, id);
    auto& other = *t.backend->windows.at("other");
    EXPECT_TRUE(other.inner_sizes.empty());
    EXPECT_FALSE(other.fullscreen || other.minimized || other.close_requests || other.centered);
}

TEST(MenuActions, ReadAloudFlipsItsItemText) {
    MenuApp m;
    EXPECT_EQ(m.tts_text(), "Read Responses Aloud (Off)");
    EXPECT_EQ(m.run("toggle-tts").size(), 1u);
    EXPECT_EQ(m.tts_text(), "Read Responses Aloud (On)");
    EXPECT_EQ(m.run("toggle-tts").size(), 1u);
    EXPECT_EQ(m.tts_text(), "Read Responses Aloud (Off)");
    // Without the state the event still goes out.
    auto t = test::make_test_app();
    int heard = 0;
    t.app->events().listen("toggle-tts", [&](const Json&) { ++heard; });
    handle_menu_action(*t.app, "toggle-tts");
    t.backend->run_pending();
    EXPECT_EQ(heard, 1);
}

TEST(MenuActions, OnlyAStringPayloadOfMenuActionIsAnId) {
    MenuApp m;
    for (const Json& payload : {Json(3), Json::object({{"id", "app-quit"}}), Json(nullptr), Json::array({"app-quit"})})
        on_menu_action_event(*m.t.app, payload);
    EXPECT_FALSE(m.t.backend->exit_code.has_value());
    on_menu_action_event(*m.t.app, Json("app-quit"));
    EXPECT_EQ(m.t.backend->exit_code, 0);
}

// id (or the predefined item, or "-" for a separator) of each entry, submenus as "title[...]".
std::string outline(const std::vector<MenuEntry>& entries) {
    std::string out;
    for (const auto& e : entries) {
        if (!out.empty()) out += ' ';
        switch (e.kind) {
            case MenuEntry::Kind::Item:
                out += e.item->id() + "=" + e.item->text();
                if (!e.item->accelerator().empty()) out += "@" + e.item->accelerator();
                break;
            case MenuEntry::Kind::Predefined: out += "*" + std::to_string(static_cast<int>(e.predefined)); break;
            case MenuEntry::Kind::Separator: out += "-"; break;
            case MenuEntry::Kind::Submenu: out += e.title + "[" + outline(e.entries) + "]"; break;
        }
    }
    return out;
}

TEST(Menu, TheTreeHoldsTheFiveSubmenusInOrder) {
    auto t = test::make_test_app();
    auto menu = build_app_menu(*t.app);
    ASSERT_EQ(menu.submenus.size(), 5u);
    std::vector<std::string> titles;
    for (auto& s : menu.submenus) titles.push_back(s.title);
    EXPECT_EQ(titles, (std::vector<std::string>{t.app->context().config.product_name, "Edit", "View", "Window", "Help"}));
    EXPECT_EQ(outline(menu.submenus[2].entries),
              "*8 - Font Family[font-family-default=Theme Default font-family-fira-code=Fira Code "
              "font-family-jetbrains-mono=JetBrains Mono font-family-press-start-2p=Press Start 2P] "
              "Font Size[font-size-xsmall=XSmall font-size-small=Small font-size-medium=Medium font-size-large=Large] "
              "Line Height[line-height-normal=Normal (1.2) line-height-relaxed=Relaxed (1.4) "
              "line-height-spacious=Spacious (1.6)] "
              "Theme[theme-zeph-dark=Zeph Dark theme-light=Light theme-midnight=Midnight theme-retro=Retro "
              "theme-solarized=Solarized theme-kids=Kids] "
              "Screen Size[screen-size-default=Default (1200 x 800) screen-size-hd=HD (1280 x 720) "
              "screen-size-fhd=Full HD (1920 x 1080) screen-size-qhd=QHD (2560 x 1440)] "
              "- show-device-info=Device Info@CmdOrCtrl+Shift+I - toggle-tts=Read Responses Aloud (Off)");
    EXPECT_EQ(outline(menu.submenus[4].entries),
              "show-api-docs=API Documentation@CmdOrCtrl+Shift+A show-api-test=API Test Suite");
    // The read-aloud item of the tree is the one the state holds.
    EXPECT_EQ(menu.submenus[2].entries.back().item, t.app->state<TtsMenuState>().item);
}

}  // namespace
}  // namespace zeph::desktop
