// A Backend without a display: windows that record the scripts run in them, a main loop that
// the test pumps by hand, and dialogs, notifications and opened addresses recorded.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"

namespace zeph::test {

class FakeWindow final : public framework::WindowHandle {
public:
    explicit FakeWindow(const framework::WindowSpec& spec) : spec(spec), title_(spec.settings.title) {}
    std::string title() const override { return title_; }
    void set_title(const std::string& title) override { title_ = title; }
    // The size last asked for, within the least and largest size as a real window keeps it.
    framework::PhysicalSize inner_size() const override {
        if (inner_sizes.empty()) return {static_cast<int>(spec.settings.width), static_cast<int>(spec.settings.height)};
        auto bound = [](int v, const std::optional<double>& least, const std::optional<double>& most) {
            if (most) v = std::min(v, static_cast<int>(*most));
            if (least) v = std::max(v, static_cast<int>(*least));
            return v;
        };
        const auto& s = spec.settings;
        return {bound(inner_sizes.back().width, s.min_width, s.max_width),
                bound(inner_sizes.back().height, s.min_height, s.max_height)};
    }
    framework::PhysicalSize outer_size() const override {
        auto inner = inner_size();
        return {inner.width + frame.width, inner.height + frame.height};
    }
    framework::PhysicalPosition inner_position() const override { return position; }
    framework::PhysicalPosition outer_position() const override { return position; }
    void set_outer_position(framework::PhysicalPosition p) override { position = p; }
    void set_inner_size(framework::PhysicalSize size) override { inner_sizes.push_back(size); }
    double scale_factor() const override { return scale; }
    framework::WindowFlags flags() const override {
        framework::WindowFlags f;
        f.visible = true;
        f.resizable = spec.settings.resizable;
        f.fullscreen = fullscreen;
        f.minimized = minimized;
        return f;
    }
    std::string theme() const override { return "dark"; }
    void toggle_maximize() override { maximized = !maximized; }
    void minimize() override { minimized = true; }
    void set_fullscreen(bool on) override { fullscreen = on; }
    void center() override { ++centered; }
    void show() override { ++shown; }
    void show_inactive() override { ++shown_inactive; }
    void focus() override { ++focused; }
    void close() override { ++close_requests; }
    void unmaximize() override { maximized = false; }
    void set_keep_above(bool above) override { keep_above = above; }
    void set_owner(framework::WindowHandle& w) override { owner = &w; }
    std::optional<framework::PhysicalRect> monitor() const override { return monitor_rect; }
    void navigate(const std::string& url) override { spec.url = url; }
    std::string url() const override { return spec.url; }
    void eval(const std::string& script) override { scripts.push_back(script); }
    void grant_media_requests(bool grant) override { media_granted = grant; }

    framework::WindowSpec spec;
    framework::PhysicalPosition position;
    std::vector<std::string> scripts;
    bool media_granted = false;
    std::vector<framework::PhysicalSize> inner_sizes;
    bool fullscreen = false;
    bool minimized = false;
    bool maximized = false;
    bool keep_above = false;
    int centered = 0;
    int close_requests = 0;
    int shown = 0;
    int shown_inactive = 0;
    int focused = 0;
    framework::PhysicalSize frame;  // what the outer size adds to the inner one
    double scale = 1.0;
    std::optional<framework::PhysicalRect> monitor_rect;
    framework::WindowHandle* owner = nullptr;

private:
    std::string title_;
};

class FakeBackend final : public framework::Backend {
public:
    void post(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        cv_.notify_all();
    }
    Expected<std::unique_ptr<framework::WindowHandle>> create_window(framework::App& app,
                                                                     const framework::WindowSpec& spec) override {
        auto w = std::make_unique<FakeWindow>(spec);
        windows[spec.settings.label] = w.get();
        if (pages_paint_at_once) app.page_painted(spec.settings.label);
        return std::unique_ptr<framework::WindowHandle>(std::move(w));
    }
    int run() override {
        while (!exit_code) pump_for(std::chrono::milliseconds(10));
        return *exit_code;
    }
    void exit(int code) override { exit_code = code; }
    void open_dialog(const std::string& window, const framework::Json& options,
                     std::function<void(framework::CommandResult)> done) override {
        dialogs.push_back({window, options});
        done(dialog_answer);
    }
    void save_dialog(const std::string& window, const framework::Json& options,
                     std::function<void(framework::CommandResult)> done) override {
        open_dialog(window, options, std::move(done));
    }
    void message_dialog(const std::string&, const framework::MessageDialog& d, std::function<void(bool)> done) override {
        messages.push_back(d.message);
        done(true);
    }
    Expected<void> notify(const std::string& title, const std::string& body) override {
        notifications.push_back(title + ": " + body);
        return {};
    }
    Expected<void> open_external(const std::string& address) override {
        opened.push_back(address);
        return {};
    }
    void read_clipboard_text(std::function<void(std::string)> done) override {
        post([this, done = std::move(done)] { done(clipboard); });
    }
    Expected<void> write_clipboard_text(const std::string& text) override {
        clipboard = text;
        return {};
    }
    Expected<void> write_clipboard_image(const std::string& path) override {
        if (!path.ends_with(".png")) return fail(ErrorKind::InvalidData, "not an image");
        clipboard_image = path;
        return {};
    }

    // Runs every task posted so far, and those they post, on the calling thread.
    void run_pending() {
        for (;;) {
            std::deque<std::function<void()>> batch;
            {
                std::lock_guard lock(mutex_);
                batch.swap(tasks_);
            }
            if (batch.empty()) return;
            for (auto& t : batch) t();
        }
    }
    // Pumps the loop until `done` holds or the time is up; true when it holds.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            pump_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    std::map<std::string, FakeWindow*> windows;
    // A window's page has drawn its first screen as soon as the window exists, unless a test
    // wants to tell when (App::page_painted).
    bool pages_paint_at_once = true;
    std::vector<std::pair<std::string, framework::Json>> dialogs;
    framework::CommandResult dialog_answer = framework::Json(nullptr);
    std::vector<std::string> messages;
    std::vector<std::string> notifications;
    std::vector<std::string> opened;
    std::string clipboard;        // its text
    std::string clipboard_image;  // the path of the image put on it
    std::optional<int> exit_code;

private:
    void pump_for(std::chrono::milliseconds wait) {
        {
            std::unique_lock lock(mutex_);
            cv_.wait_for(lock, wait, [&] { return !tasks_.empty(); });
        }
        run_pending();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace zeph::test
