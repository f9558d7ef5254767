// The website capture with the real headless browser against a page on loopback, and its
// failures; no browser process or profile outlives a capture.
#include "commands/website_capture/website_capture.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "testing/loopback_server.h"
#include "testing/temp_home.h"
#include "testing/wait.h"

namespace zeph::commands {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTallPage = R"HTML(<!doctype html>
<html><body style="margin:0">
<div style="height:5000px;background:linear-gradient(#c33,#33c)"></div>
<script>
  let n = 0;
  const scroll = window.scrollTo.bind(window);
  window.scrollTo = (x, y) => { fetch('/position?n=' + (n++) + '&y=' + y); scroll(x, y); };
</script>
</body></html>)HTML";

std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& png) {
    auto be32 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(png[at])) << 24 | std::uint32_t(std::uint8_t(png[at + 1])) << 16 |
               std::uint32_t(std::uint8_t(png[at + 2])) << 8 | std::uint32_t(std::uint8_t(png[at + 3]));
    };
    if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return {0, 0};
    return {be32(16), be32(20)};
}

// Whether any process still names `marker` on its command line.
bool any_process_names(const std::string& marker) {
    for (auto& entry : fs::directory_iterator("/proc")) {
        auto cmdline = platform::read_file(entry.path() / "cmdline");
        if (cmdline && cmdline->find(marker) != std::string::npos) return true;
    }
    return false;
}

class WebsiteCapture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(platform::find_program("chromium")) << "chromium is one of the build's packages"; }

    // Nothing of the browser is left: no profile folder, no process naming one.
    void expect_no_browser_left() {
        const fs::path temp = home.path() / "run" / "zephforge";
        EXPECT_TRUE(test::wait_until([&] { return !any_process_names(temp.string()); })) << "a browser process outlived it";
        std::error_code ec;
        for (auto& entry : fs::directory_iterator(temp, ec)) ADD_FAILURE() << "left behind: " << entry.path();
    }

    test::TempHome home;
};

TEST_F(WebsiteCapture, ATallPageIsScrolledThroughAndCapturedWhole) {
    test::LoopbackServer site;
    std::mutex mutex;
    std::map<int, int> positions;
    site.server.Get("/tall", [](const httplib::Request&, httplib::Response& res) { res.set_content(kTallPage, "text/html"); });
    site.server.Get("/position", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        positions[std::stoi(req.get_param_value("n"))] = std::stoi(req.get_param_value("y"));
        res.set_content("", "text/plain");
    });
    site.start();

    auto path = capture_website("  " + site.base() + "/tall\n");
    ASSERT_TRUE(path) << path.error().message;
    const fs::path saved = *path;
    EXPECT_EQ(saved.parent_path(), home.path() / "home" / "ZephForge" / ".screenshots");
    EXPECT_TRUE(saved.filename().string().starts_with("website-")) << saved;
    auto png = platform::read_file(saved);
    ASSERT_TRUE(png);
    EXPECT_EQ(png_size(*png), std::make_pair(1280u, 5000u));
    std::vector<int> seen;
    {
        std::lock_guard lock(mutex);
        for (auto& [n, y] : positions) seen.push_back(y);
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 800, 1600, 2400, 3200, 4000, 4800, 0}));
    expect_no_browser_left();
}

TEST_F(WebsiteCapture, TheAddressIsTrimmedAndGivenAScheme) {
    const std::pair<const char*, const char*> rows[] = {
        {"  example.com  ", "https://example.com"},
        {"http://example.com/a b", "http://example.com/a b"},
        {"https://example.com", "https://example.com"},
        {"HTTPS://example.com", "https://HTTPS://example.com"},
        {"\t \n", ""},
        {"", ""},
        // Development servers on this machine or the local network speak plain HTTP.
        {"127.0.0.1:8000", "http://127.0.0.1:8000"},
        {"localhost:5173/app", "http://localhost:5173/app"},
        {"LocalHost", "http://LocalHost"},
        {"web.localhost:3000", "http://web.localhost:3000"},
        {"192.168.1.5:3000", "http://192.168.1.5:3000"},
        {"10.0.0.7", "http://10.0.0.7"},
        {"172.16.0.1:8080", "http://172.16.0.1:8080"},
        {"172.31.255.9", "http://172.31.255.9"},
        {"[::1]:8000/x", "http://[::1]:8000/x"},
        {"user@127.0.0.1:9000", "http://user@127.0.0.1:9000"},
        // Public ones, and names that only look local, keep HTTPS.
        {"172.32.0.1", "https://172.32.0.1"},
        {"172.15.0.1", "https://172.15.0.1"},
        {"192.169.1.1", "https://192.169.1.1"},
        {"8.8.8.8:53", "https://8.8.8.8:53"},
        {"localhost.example.com", "https://localhost.example.com"},
        {"10.0.0.7.example.com", "https://10.0.0.7.example.com"},
        {"[2001:db8::1]", "https://[2001:db8::1]"},
        {"example.com/?next=127.0.0.1", "https://example.com/?next=127.0.0.1"},
    };
    for (auto [typed, address] : rows) EXPECT_EQ(website_address(typed), address) << typed;
}

TEST_F(WebsiteCapture, FailuresLeaveNoFolderFileOrBrowser) {
    EXPECT_EQ(capture_website("   ").error().message, "URL is required");
    EXPECT_FALSE(fs::exists(home.path() / "home" / "ZephForge"));

    const std::string prefix = "Could not launch a Chromium browser. Install Chrome, Chromium, or Edge. (";
    for (const char* browser : {"/nonexistent/chromium", "/bin/false"}) {
        home.set("ZEPHFORGE_BROWSER", browser);
        auto failed = capture_website("127.0.0.1:1");
        ASSERT_FALSE(failed) << browser;
        EXPECT_TRUE(failed.error().message.starts_with(prefix) && failed.error().message.ends_with(")"))
            << failed.error().message;
    }
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(home.path() / "home" / "ZephForge" / ".screenshots", ec)) << "no file for a failed capture";
    expect_no_browser_left();
}

}  // namespace
}  // namespace zeph::commands
