#include "lib/app_config.h"

#include <fstream>

#include <gtest/gtest.h>

#include "framework/assets.h"
#include "lib/embed/script_hash.h"
#include "lib/embedded_assets.h"
#include "lib/run.h"
#include "testing/temp_home.h"

namespace zeph::desktop {
namespace {

namespace fs = std::filesystem;

TEST(AppConfig, IdentityAndTheMainWindow) {
    auto c = app_config();
    EXPECT_EQ(c.identifier, "com.zephforge.desktop");
    EXPECT_EQ(c.product_name, "ZephForge");
    EXPECT_EQ(c.version, "0.1.126");
    EXPECT_EQ(c.dev_url, "http://localhost:1420");
    ASSERT_EQ(c.windows.size(), 1u);
    const auto& w = c.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "ZephForge");
    EXPECT_EQ(w.width, 1200);
    EXPECT_EQ(w.height, 800);
    EXPECT_EQ(w.min_width, 800);
    EXPECT_EQ(w.min_height, 500);
    EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y || w.center);
    EXPECT_TRUE(w.create && w.visible && w.focus && w.resizable && w.decorations && w.closable && w.drag_drop_enabled);
    EXPECT_FALSE(w.incognito || w.use_https_scheme || w.zoom_hotkeys_enabled || w.fullscreen || w.maximized || w.transparent ||
                 w.always_on_top || w.scripts_disabled);
    EXPECT_EQ(framework::app_url(w.url), "zeph://localhost/index.html");
}

TEST(AppConfig, SecurityPolicyAndAssetScope) {
    auto c = app_config();
    EXPECT_EQ(c.content_security_policy.size(), 329u);
    EXPECT_EQ(c.content_security_policy,
              "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval' http://localhost:* "
              "http://127.0.0.1:*; style-src 'self' 'unsafe-inline' http://localhost:* http://127.0.0.1:*; img-src * "
              "asset: https://asset.localhost data: blob:; connect-src * ws: wss:; frame-src *; font-src 'self' data: "
              "http://localhost:* http://127.0.0.1:*");
    EXPECT_EQ(c.asset_scope, (std::vector<std::string>{"$HOME/ZephForge/.zephfiles/**", "$HOME/ZephForge/.screenshots/**"}));

    // An image in the shared-files folder or below is shown; the same image in the home folder is not.
    test::TempHome temp;
    fs::path home = temp.path() / "home";
    fs::create_directories(home / "ZephForge" / ".zephfiles" / "sub");
    for (auto p : {home / "ZephForge" / ".zephfiles" / "sub" / "a.png", home / "a.png"}) std::ofstream(p) << "x";
    framework::AssetScope scope(c.asset_scope, home);
    EXPECT_TRUE(scope.resolve(home / "ZephForge" / ".zephfiles" / "sub" / "a.png").has_value());
    EXPECT_FALSE(scope.resolve(home / "a.png").has_value());
}

TEST(AppConfig, TheMainWindowsGrants) {
    auto cap = main_capability();
    EXPECT_EQ(cap.windows, (std::vector<std::string>{"main"}));
    EXPECT_EQ(cap.permissions.size(), 110u);
    auto has = [&](const std::string& name) {
        return std::find(cap.permissions.begin(), cap.permissions.end(), name) != cap.permissions.end();
    };
    for (auto name : {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:dialog|open",
                      "plugin:app|version", "plugin:shell|open", "plugin:window|title"})
        EXPECT_TRUE(has(name)) << name;
    for (auto name : {"plugin:window|set_title", "plugin:window|create", "plugin:window|set_size", "plugin:shell|execute",
                      "plugin:webview|create_webview_window"})
        EXPECT_FALSE(has(name)) << name;
}

TEST(AppConfig, TheIconIsATerminalPrompt) {
    auto icon = default_window_icon();
    EXPECT_EQ(icon.width, 256u);
    EXPECT_EQ(icon.height, 256u);
    ASSERT_EQ(icon.rgba.size(), 262144u);
    auto px = [&](int x, int y) { return &icon.rgba[(size_t(y) * 256 + x) * 4]; };
    EXPECT_LT(px(10, 10)[0], 40);   // near-black ground
    EXPECT_EQ(px(96, 96)[0], 255);  // on the chevron: white
    EXPECT_EQ(px(96, 96)[2], 255);
    EXPECT_LT(px(168, 176)[0], 60);  // the underscore: teal
    EXPECT_GT(px(168, 176)[1], 200);
    EXPECT_EQ(px(10, 10)[3], 255);
}

TEST(EmbeddedFrontEnd, ThePageIsServedWithTheHashOfItsScript) {
    auto context = build_app_context(embedded_assets());
    ASSERT_TRUE(context.has_value()) << context.error().message;
    auto page = framework::serve_app(*context, "/index.html");
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<div id=\"root\"></div>"), std::string::npos);
    EXPECT_EQ(page.body.find("<script>"), std::string::npos);  // no inline script

    // The one module script the page loads, and its hash in script-src.
    auto src = page.body.find("src=\"/assets/");
    ASSERT_NE(src, std::string::npos);
    std::string script_path = page.body.substr(src + 5, page.body.find('"', src + 5) - src - 5);
    EXPECT_TRUE(script_path.ends_with(".js"));
    auto script = framework::serve_app(*context, script_path);
    ASSERT_EQ(script.status, 200);
    EXPECT_EQ(script.content_type, "text/javascript; charset=utf-8");
    std::string policy;
    for (auto& [name, value] : page.headers)
        if (name == "Content-Security-Policy") policy = value;
    EXPECT_TRUE(
        policy.starts_with("default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval' "
                           "http://localhost:* http://127.0.0.1:* " +
                           script_hash_source(script.body) + ";"))
        << policy;
    EXPECT_EQ(context->package.version, "0.1.126");
    EXPECT_EQ(context->package.package_name, "zephforge-desktop");
}

TEST(Startup, AContextThatCannotBeBuiltEndsTheProcessWith101) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_FALSE(build_app_context(EmbeddedAssets{}).has_value());
    EXPECT_EXIT(std::exit(run_app_with(EmbeddedAssets{})), testing::ExitedWithCode(101),
                "^the generated application context panicked during its creation: .*index.html\n$");
}

}  // namespace
}  // namespace zeph::desktop
