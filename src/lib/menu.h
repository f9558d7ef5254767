// The menu actions of the desktop program: one vocabulary of kebab-case ids, from the native
// menu and from the page's in-window menu bar (the "menu-action" event), turned into events to
// the page, changes to the main window or the end of the process.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "framework/app.h"
#include "framework/menu.h"

namespace zeph::desktop {

// The read-aloud item of the View menu, whose text "toggle-tts" flips.
struct TtsMenuState {
    explicit TtsMenuState(std::shared_ptr<framework::MenuItem> item) : item(std::move(item)) {}
    std::mutex lock;
    std::shared_ptr<framework::MenuItem> item;
};

inline constexpr const char* kMenuActionEvent = "menu-action";

// The native menu tree; registers TtsMenuState with its read-aloud item on the way.
framework::Menu build_app_menu(framework::App& app);

// The effect of one menu id; unknown ids do nothing, and no failure reaches the caller.
void handle_menu_action(framework::App& app, std::string_view id);

// A "menu-action" payload: a JSON string holding a menu id; anything else is ignored.
void on_menu_action_event(framework::App& app, const framework::Json& payload);

}  // namespace zeph::desktop
