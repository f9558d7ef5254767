// A native menu as a tree of entries. Built once; the texts of its items may change later (the
// holder of an item guards it). Where no platform menu bar is shown the tree is attached to
// nothing and only its items live on.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zeph::framework {

class MenuItem {
public:
    MenuItem(std::string id, std::string text, std::string accelerator = {})
        : id_(std::move(id)), text_(std::move(text)), accelerator_(std::move(accelerator)) {}

    const std::string& id() const { return id_; }
    const std::string& accelerator() const { return accelerator_; }
    const std::string& text() const { return text_; }
    void set_text(std::string text) { text_ = std::move(text); }

private:
    std::string id_;
    std::string text_;
    std::string accelerator_;  // "CmdOrCtrl+Shift+I"; empty for none
};

// The platform's standard items: they bring their own text, accelerator and action.
enum class PredefinedItem { About, Quit, Undo, Redo, Cut, Copy, Paste, SelectAll, Fullscreen, Minimize, CloseWindow };

struct MenuEntry {
    enum class Kind { Item, Predefined, Separator, Submenu } kind = Kind::Separator;
    std::shared_ptr<MenuItem> item;  // Item
    PredefinedItem predefined = PredefinedItem::About;
    std::string title;               // Submenu
    std::vector<MenuEntry> entries;  // Submenu

    static MenuEntry of(std::shared_ptr<MenuItem> item) {
        MenuEntry e;
        e.kind = Kind::Item;
        e.item = std::move(item);
        return e;
    }
    static MenuEntry of(PredefinedItem predefined) {
        MenuEntry e;
        e.kind = Kind::Predefined;
        e.predefined = predefined;
        return e;
    }
    static MenuEntry separator() { return MenuEntry{}; }
    static MenuEntry submenu(std::string title, std::vector<MenuEntry> entries) {
        MenuEntry e;
        e.kind = Kind::Submenu;
        e.title = std::move(title);
        e.entries = std::move(entries);
        return e;
    }
};

struct Menu {
    std::vector<MenuEntry> submenus;
};

}  // namespace zeph::framework
