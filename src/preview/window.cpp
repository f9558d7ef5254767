#include "preview/window.h"

#include <chrono>
#include <memory>
#include <optional>
#include <type_traits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <glib.h>

#include "framework/command_table.h"
#include "platform/platform.h"
#include "preview/page.h"
#include "preview/placement.h"

namespace zeph::preview {
namespace {

using framework::App;
using framework::Json;
using framework::WindowHandle;

// Runs `body` on the main thread, where windows live, and resumes with its result. The body is
// a named object of the caller's: g++ 12 destroys some temporaries of a co_await twice.
template <class F, class R = std::invoke_result_t<F&>>
boost::asio::awaitable<R> on_main(App& app, const F& body) {
    return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(R)>(
        [&app, body](auto handler) mutable {
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            app.post([shared, body]() mutable {
                auto executor = boost::asio::get_associated_executor(*shared);
                boost::asio::dispatch(executor, [shared, result = body()]() mutable { std::move (*shared)(std::move(result)); });
            });
        },
        boost::asio::use_awaitable);
}

// The page file, written whole under a unique name and renamed, in the program's private folder
// (a shared temporary folder would let another user swap the page for one of theirs).
Expected<std::string> write_page(const std::string& url) {
    auto folder = platform::private_temp_dir();
    if (!folder) return fail(folder.error().with_prefix("Failed to write preview HTML: "));
    auto path = *folder / kPageFileName;
    platform::AtomicWriteOptions options;
    options.mode = 0600;
    options.create_parents = false;
    if (auto written = platform::write_file_atomic(path, build_preview_html(url), options); !written)
        return fail(written.error().with_prefix("Failed to write preview HTML: "));
    return path.string();
}

// "file://" and the path, as a URL.
Expected<std::string> file_url(const std::string& path) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) {
        std::string why = error ? error->message : "not an absolute path";
        if (error) g_error_free(error);
        return fail(ErrorKind::InvalidInput, "Invalid file URL: " + why);
    }
    std::string out = uri;
    g_free(uri);
    return out;
}

std::optional<MainWindowReads> main_reads(App& app) {
    WindowHandle* main = app.window(kMainLabel);
    if (!main) return std::nullopt;
    return MainWindowReads{main->outer_position(), main->outer_size(), main->scale_factor()};
}

boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

}  // namespace

void set_preview_owner(App& app, WindowHandle& preview) {
    if (WindowHandle* main = app.window(kMainLabel)) preview.set_owner(*main);
}

void place_window_topmost(WindowHandle& window, int x, int y, int width, int height) {
    window.set_keep_above(true);
    window.set_outer_position({x, y});
    // The size asked for is the outer one: the frame the window has now comes off it.
    auto outer = window.outer_size();
    auto inner = window.inner_size();
    window.set_inner_size({std::max(0, width - std::max(0, outer.width - inner.width)),
                           std::max(0, height - std::max(0, outer.height - inner.height))});
    window.show_inactive();
}

Expected<void> open_preview(App& app, const std::string& url) {
    if (!is_previewable_url(url)) return fail(ErrorKind::InvalidInput, "Invalid URL: " + url);
    if (WindowHandle* preview = app.window(kPreviewLabel)) {
        preview->eval(navigation_script(url));
        preview->show();
        preview->focus();
        return {};
    }
    NewWindowGeometry geometry = new_window_geometry(main_reads(app));
    auto path = ZEPH_TRY(write_page(url));
    auto address = ZEPH_TRY(file_url(path));

    framework::WindowSpec spec;
    spec.settings.label = kPreviewLabel;
    spec.settings.title = kPreviewTitle;
    spec.settings.url = address;
    spec.settings.width = geometry.width;
    spec.settings.height = geometry.height;
    spec.settings.x = geometry.x;
    spec.settings.y = geometry.y;
    spec.settings.resizable = true;
    spec.url = address;
    spec.bridge = false;
    auto window = app.create_window(spec);
    if (!window) return fail(window.error().with_prefix("Failed to create preview window: "));
    set_preview_owner(app, **window);
    return {};
}

void register_preview_commands(framework::CommandRegistry& commands) {
    using Result = Expected<void>;
    using boost::asio::awaitable;
    framework::async_command(commands, "preview_navigate", {"url"}, [](App& app, std::string url) -> awaitable<Result> {
        auto body = [&app, &url] { return open_preview(app, url); };
        Result result = co_await on_main(app, body);
        co_return result;
    });
    framework::async_command(commands, "preview_reload", [](App& app) -> awaitable<void> {
        auto body = [&app] {
            if (WindowHandle* preview = app.window(kPreviewLabel)) {
                preview->eval(reload_script());
                preview->show();
                preview->focus();
            }
            return true;
        };
        co_await on_main(app, body);
    });
    framework::async_command(commands, "preview_get_url", [](App& app) -> awaitable<std::string> {
        auto body = [&app] {
            WindowHandle* preview = app.window(kPreviewLabel);
            return preview ? preview->url() : std::string();
        };
        std::string url = co_await on_main(app, body);
        co_return url;
    });
    framework::async_command(commands, "preview_close", [](App& app) -> awaitable<void> {
        auto body = [&app] {
            if (WindowHandle* preview = app.window(kPreviewLabel)) preview->close();
            return true;
        };
        co_await on_main(app, body);
    });
    framework::async_command(commands, "preview_eval", {"js"}, [](App& app, std::string js) -> awaitable<void> {
        auto body = [&app, &js] {
            if (WindowHandle* preview = app.window(kPreviewLabel)) preview->eval(js);
            return true;
        };
        co_await on_main(app, body);
    });
    framework::async_command(
        commands, "preview_resize", {"width", "height"}, [](App& app, double width, double height) -> awaitable<void> {
            auto body = [&app, width, height] {
                if (WindowHandle* preview = app.window(kPreviewLabel)) {
                    double scale = preview->scale_factor();
                    auto clamp = [](std::uint32_t v) { return int(std::min<std::uint32_t>(v, INT32_MAX)); };
                    preview->set_inner_size({clamp(to_physical(width, scale)), clamp(to_physical(height, scale))});
                }
                return true;
            };
            co_await on_main(app, body);
        });
    framework::async_command(commands, "preview_split", [](App& app) -> awaitable<Result> {
        enum class Step { Place, NoMain, Created };
        auto prepare = [&app]() -> Expected<Step> {
            if (!app.window(kMainLabel)) return Step::NoMain;
            if (app.window(kPreviewLabel)) return Step::Place;
            ZEPH_TRY(open_preview(app, "about:blank"));
            return Step::Created;
        };
        ZEPH_CO_TRY(const Step first, co_await on_main(app, prepare));
        if (first == Step::NoMain) co_return fail(ErrorKind::NotFound, "No main window");
        if (first == Step::Created) co_await sleep_for(std::chrono::milliseconds(500));
        auto place = [&app]() -> Result {
            WindowHandle* main = app.window(kMainLabel);
            if (!main) return fail(ErrorKind::NotFound, "No main window");
            WindowHandle* preview = app.window(kPreviewLabel);
            if (!preview) return fail(ErrorKind::NotFound, "No preview window");
            auto monitor = main->monitor();
            if (!monitor) return fail(ErrorKind::NotFound, "No monitor");
            main->unmaximize();
            PhysicalRect left = split_monitor(*monitor).first;
            place_window_topmost(*main, left.x, left.y, left.width, left.height);
            // The main window may not go below its least width: the preview takes what it left.
            PhysicalRect right = beside(*monitor, main->outer_size().width);
            place_window_topmost(*preview, right.x, right.y, right.width, right.height);
            return {};
        };
        Result placed = co_await on_main(app, place);
        co_return placed;
    });
    framework::async_command(commands, "preview_screenshot_and_send", [](App&) -> awaitable<Result> {
        auto home = platform::home_dir();
        if (!home) co_return fail(ErrorKind::NotFound, "no home folder");
        ZEPH_CO_CHECK(platform::make_directories(*home / "ZephForge" / ".screenshots"));
        co_return fail(ErrorKind::Other, "Preview screenshot not yet supported on this platform");
    });
}

}  // namespace zeph::preview
