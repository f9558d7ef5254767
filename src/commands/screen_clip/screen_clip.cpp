#include "commands/screen_clip/screen_clip.h"

#include <fmt/format.h>

#include "framework/app.h"
#include "framework/command_table.h"
#include "platform/platform.h"
#include "support/blocking.h"
#include "support/log.h"
#include "support/utf8.h"

namespace zeph::commands {
namespace {

namespace fs = std::filesystem;

// Whole milliseconds since 1970, 0 before it.
std::uint64_t now_millis() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

fs::path stamped_png(const fs::path& dir, std::string_view prefix) {
    return dir / fmt::format("{}-{}.png", prefix, now_millis());
}

Expected<fs::path> screenshots_dir() {
    auto home = platform::home_dir();
    if (!home) return fail(ErrorKind::NotFound, "Failed to create screenshots dir: no home folder");
    const fs::path dir = *home / "ZephForge/.screenshots";
    if (auto made = platform::make_directories(dir); !made)
        return fail(made.error().with_prefix("Failed to create screenshots dir: "));
    return dir;
}

Expected<std::string> capture_screenshot(ScreenClipper& clipper, std::chrono::milliseconds deadline) {
    const fs::path png = stamped_png(ZEPH_TRY(screenshots_dir()), "screenshot");
    ZEPH_TRY(clipper.clip(png, deadline));
    std::error_code ec;
    if (!fs::is_regular_file(png, ec)) return fail(ErrorKind::Interrupted, "Screenshot cancelled");
    return utf8_lossy(png.string());
}

void register_screen_clip_commands(framework::CommandRegistry& commands) {
    using framework::App;
    using Reply = Expected<std::string>;
    framework::async_command(commands, "capture_screenshot", [](App& app) -> boost::asio::awaitable<Reply> {
        auto work = [] { return capture_screenshot(*system_screen_clipper(), kClipDeadline); };
        auto path = co_await run_long_blocking(std::move(work));
        // The clip stays on the clipboard as well, as a picture.
        if (path)
            app.post([&app, file = *path] {
                if (auto copied = app.backend().write_clipboard_image(file); !copied)
                    log_errf("[capture] the clip is not on the clipboard: {}", copied.error().message);
            });
        co_return path;
    });
}

}  // namespace zeph::commands
