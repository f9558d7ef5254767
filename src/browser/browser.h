// A Chromium-family browser started for one job and driven over its DevTools pipe. The browser
// runs in its own process group with a profile folder of its own; both go when it is dropped.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/devtools.h"
#include "platform/platform.h"

namespace zeph::browser {

struct LaunchOptions {
    bool headless = true;
    int window_width = 1280;
    int window_height = 900;
    std::vector<std::string> extra_args;  // after ours, in order
};

// $ZEPHFORGE_BROWSER, else the first of chromium, chromium-browser, google-chrome,
// google-chrome-stable and microsoft-edge on PATH.
std::optional<std::filesystem::path> find_browser();

class Browser {
public:
    // Starts it and waits for its first answer. The error says why it did not come up.
    static Expected<std::unique_ptr<Browser>> launch(const LaunchOptions& options);
    ~Browser();

    DevToolsPipe& devtools() { return *devtools_; }
    int pid() const { return process_.pid(); }
    const std::filesystem::path& profile() const { return profile_; }

private:
    Browser(platform::ChildProcess process, std::unique_ptr<DevToolsPipe> devtools, std::filesystem::path profile)
        : process_(std::move(process)), devtools_(std::move(devtools)), profile_(std::move(profile)) {}

    platform::ChildProcess process_;
    std::unique_ptr<DevToolsPipe> devtools_;
    std::filesystem::path profile_;
};

}  // namespace zeph::browser
