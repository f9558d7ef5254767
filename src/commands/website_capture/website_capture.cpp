#include "commands/website_capture/website_capture.h"

#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <fmt/format.h>
#include <sodium.h>

#include "browser/browser.h"
#include "commands/screen_clip/screen_clip.h"
#include "framework/app.h"
#include "framework/command_table.h"
#include "platform/platform.h"
#include "support/blocking.h"
#include "support/utf8.h"

namespace zeph::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Visits the whole page so that what loads on scrolling is there, then goes back to the top.
constexpr const char* kScrollScript = R"JS((async () => {
  const step = Math.max(window.innerHeight, 600);
  const end = document.body.scrollHeight;
  const wait = (ms) => new Promise((r) => setTimeout(r, ms));
  for (let y = 0; y <= end; y += step) {
    window.scrollTo(0, y);
    await wait(300);
  }
  await wait(1000);
  window.scrollTo(0, 0);
  await wait(500);
})())JS";

// The host of an address typed without a scheme: before the path, without a user part or a
// port; an IPv6 literal without its brackets.
std::string_view typed_host(std::string_view url) {
    url = url.substr(0, url.find_first_of("/?#"));
    if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
    if (url.starts_with('[')) {
        const auto close = url.find(']');
        return close == std::string_view::npos ? std::string_view() : url.substr(1, close - 1);
    }
    return url.substr(0, url.find(':'));
}

// Loopback and private-range hosts: development servers there speak plain HTTP.
bool is_local_host(std::string_view host) {
    std::string lower(host);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "localhost" || lower.ends_with(".localhost")) return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, lower.c_str(), &v4) == 1) {
        const auto a = static_cast<std::uint32_t>(ntohl(v4.s_addr));
        const unsigned first = a >> 24, second = (a >> 16) & 0xFF;
        return first == 127 || first == 10 || (first == 172 && second >= 16 && second <= 31) || (first == 192 && second == 168);
    }
    in6_addr v6{};
    return ::inet_pton(AF_INET6, lower.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

}  // namespace

std::string website_address(std::string_view url) {
    const auto first = url.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return "";
    url = url.substr(first, url.find_last_not_of(" \t\r\n\f\v") - first + 1);
    if (url.starts_with("http://") || url.starts_with("https://")) return std::string(url);
    return (is_local_host(typed_host(url)) ? "http://" : "https://") + std::string(url);
}

Expected<std::string> capture_page_png(const std::string& address) {
    browser::LaunchOptions options;
    options.extra_args = {"--hide-scrollbars", "--disable-gpu"};
    auto launched = browser::Browser::launch(options);
    if (!launched)
        return fail(launched.error().kind,
                    "Could not launch a Chromium browser. Install Chrome, Chromium, or Edge. (" + launched.error().message + ")");
    auto& devtools = (*launched)->devtools();

    auto target = devtools.call("Target.createTarget", {{"url", "about:blank"}});
    if (!target) return fail(target.error().with_prefix("Failed to open tab: "));
    auto attached = devtools.call("Target.attachToTarget", {{"targetId", target->value("targetId", "")}, {"flatten", true}});
    if (!attached) return fail(attached.error().with_prefix("Failed to open tab: "));
    const std::string tab = attached->value("sessionId", "");
    if (auto enabled = devtools.call("Page.enable", nlohmann::json::object(), tab); !enabled)
        return fail(enabled.error().with_prefix("Failed to open tab: "));

    if (auto metrics = devtools.call("Emulation.setDeviceMetricsOverride",
                                     {{"width", 1280}, {"height", 800}, {"deviceScaleFactor", 1}, {"mobile", false}}, tab);
        !metrics)
        return fail(metrics.error().with_prefix("Failed to set viewport: "));

    auto navigated = devtools.call("Page.navigate", {{"url", address}}, tab);
    if (!navigated) return fail(navigated.error().with_prefix("Navigate failed: "));
    if (auto error = navigated->find("errorText"); error != navigated->end() && error->is_string())
        return fail(ErrorKind::Other, "Navigate failed: " + error->get<std::string>());
    if (auto loaded = devtools.wait_event("Page.loadEventFired", tab, 60s); !loaded)
        return fail(loaded.error().with_prefix("Page load failed: "));

    std::this_thread::sleep_for(2s);
    (void)devtools.call("Runtime.evaluate", {{"expression", kScrollScript}, {"awaitPromise", true}}, tab, 120s);
    std::this_thread::sleep_for(2s);

    auto shot = devtools.call("Page.captureScreenshot",
                              {{"format", "png"}, {"fromSurface", true}, {"captureBeyondViewport", true}}, tab, 120s);
    if (!shot) return fail(shot.error().with_prefix("Screenshot failed: "));
    const std::string data = shot->value("data", "");
    std::string bytes(data.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), data.data(), data.size(), nullptr,
                          &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return fail(ErrorKind::InvalidData, "Decode failed: not standard Base64");
    bytes.resize(length);
    return bytes;
}

Expected<std::string> capture_website(const std::string& url) {
    const std::string address = website_address(url);
    if (address.empty()) return fail(ErrorKind::InvalidInput, "URL is required");
    const fs::path png = stamped_png(ZEPH_TRY(screenshots_dir()), "website");
    auto bytes = ZEPH_TRY(capture_page_png(address));
    if (auto saved = platform::write_file_atomic(png, bytes); !saved) return fail(saved.error().with_prefix("Save failed: "));
    return utf8_lossy(png.string());
}

void register_website_capture_commands(framework::CommandRegistry& commands) {
    using framework::App;
    using Reply = Expected<std::string>;
    framework::async_command(commands, "capture_website", {"url"}, [](App&, std::string url) -> boost::asio::awaitable<Reply> {
        auto work = [url = std::move(url)] { return capture_website(url); };
        co_return co_await run_long_blocking(std::move(work));
    });
}

}  // namespace zeph::commands
