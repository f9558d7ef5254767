#include "framework/assets.h"

#include <fstream>

#include <fmt/format.h>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "framework/policy.h"
#include "testing/temp_home.h"

namespace zeph::framework {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> brotli(const std::string& data) {
    size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
    std::vector<std::uint8_t> out(size);
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                          reinterpret_cast<const uint8_t*>(data.data()), &size, out.data());
    out.resize(size);
    return out;
}

struct Fixture {
    std::vector<std::uint8_t> html = brotli("<!doctype html><title>t</title>");
    std::vector<std::uint8_t> js = brotli("console.log(1)");
    std::vector<std::uint8_t> font = brotli(std::string(100, '\x01'));
    std::vector<EmbeddedFile> files;
    AppContext context;
    Fixture() {
        files = {
            {"/assets/Hack-Regular-D6rFOwSy.ttf", font, 100}, {"/assets/index-DgiwZvXG.js", js, 14}, {"/index.html", html, 31}};
        context.assets.files = files;
        context.assets.script_hashes = {"'sha256-abc='"};
        context.assets.page_hashes = {{"/index.html", {}}};
        context.config.content_security_policy = "default-src 'self'; script-src 'self' 'unsafe-inline'; img-src *";
    }
};

std::string header(const Response& r, const std::string& name) {
    for (auto& [n, v] : r.headers)
        if (n == name) return v;
    return "";
}

TEST(AppScheme, ServesTheEmbeddedFilesWithTypesAndThePolicy) {
    Fixture f;
    auto page = serve_app(f.context, "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<!doctype html><title>t</title>");
    EXPECT_EQ(header(page, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(header(page, "Content-Security-Policy"),
              "default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-abc='; img-src *");

    auto script = serve_app(f.context, "/assets/index-DgiwZvXG.js");
    EXPECT_EQ(script.body, "console.log(1)");
    EXPECT_EQ(header(script, "Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(header(serve_app(f.context, "/assets/Hack-Regular-D6rFOwSy.ttf"), "Content-Type"), "font/ttf");
    EXPECT_EQ(serve_app(f.context, "/assets/missing.js").status, 404);
    EXPECT_EQ(serve_app(f.context, "/index.html/../index.html").status, 404);
}

TEST(AppScheme, PolicyHashesGoIntoScriptSrc) {
    EXPECT_EQ(policy_with_hashes("default-src 'self'; script-src 'self'", {"'sha256-a'", "'sha256-b'"}),
              "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'");
    // script-src-elem is another directive; a missing script-src is added.
    EXPECT_EQ(policy_with_hashes("script-src-elem 'self'", {"'sha256-a'"}), "script-src-elem 'self'; script-src 'sha256-a'");
    EXPECT_EQ(policy_with_hashes("default-src 'self'", {}), "default-src 'self'");
    EXPECT_EQ(app_url("index.html"), "zeph://localhost/index.html");
}

TEST(AssetScope, ServesOnlyRealPathsInsideTheScope) {
    test::TempHome temp;
    fs::path home = temp.path() / "home";
    fs::path files = home / "ZephForge" / ".zephfiles";
    fs::create_directories(files / "deep" / "er");
    fs::create_directories(home / "ZephForge" / ".screenshots");
    auto write = [](const fs::path& p, const std::string& text) { std::ofstream(p) << text; };
    write(files / "photo one.png", "png");
    write(files / "deep" / "er" / "x.jpg", "jpg");
    write(home / "secret.png", "secret");
    write(home / "ZephForge" / ".screenshots" / "shot.png", "shot");
    fs::create_symlink(home / "secret.png", files / "link-out.png");
    fs::create_symlink(files / "photo one.png", home / "ZephForge" / ".screenshots" / "link-in.png");
    fs::create_symlink(home, files / "home-dir");

    AssetScope scope({"$HOME/ZephForge/.zephfiles/**", "$HOME/ZephForge/.screenshots/**"}, home);
    auto url_path = [](const fs::path& p) {
        std::string out = "/";
        for (unsigned char c : p.string()) {
            if (std::isalnum(c) || c == '.' || c == '-' || c == '_') out += static_cast<char>(c);
            else
                out += fmt::format("%{:02X}", c);
        }
        return out;
    };
    struct Case {
        fs::path path;
        int status;
    };
    const Case cases[] = {
        {files / "photo one.png", 200},
        {files / "deep" / "er" / "x.jpg", 200},
        {home / "ZephForge" / ".screenshots" / "shot.png", 200},
        {home / "ZephForge" / ".screenshots" / "link-in.png", 200},  // resolves into the other scope folder
        {home / "secret.png", 403},
        {files / ".." / ".." / "secret.png", 403},
        {files / "deep" / ".." / ".." / ".." / "secret.png", 403},
        {files / "link-out.png", 403},
        {files / "home-dir" / "secret.png", 403},
        {files / "missing.png", 404},
        {files, 403},  // the folder itself is no file inside it
        {files / "deep", 404},
    };
    for (auto& c : cases) {
        auto r = serve_asset(scope, url_path(c.path));
        EXPECT_EQ(r.status, c.status) << c.path;
    }
    auto ok = serve_asset(scope, url_path(files / "photo one.png"));
    EXPECT_EQ(ok.body, "png");
    EXPECT_EQ(ok.content_type, "image/png");
    EXPECT_EQ(serve_asset(scope, "/%2Fetc%2Fpasswd").status, 403);
    EXPECT_EQ(serve_asset(scope, "/relative%2Fpath.png").status, 403);
    EXPECT_EQ(serve_asset(scope, "/%zz").status, 400);
    EXPECT_EQ(serve_asset(scope, "/%2Fhome%00x").status, 400);
}

TEST(Policy, AppUrlsAreTheAppOriginOnly) {
    EXPECT_TRUE(is_app_url("zeph://localhost/index.html"));
    EXPECT_TRUE(is_app_url("zeph://localhost"));
    EXPECT_FALSE(is_app_url("zeph://localhost.evil.org/index.html"));
    EXPECT_FALSE(is_app_url("zeph://localhostx/"));
    EXPECT_FALSE(is_app_url("https://localhost/index.html"));
}

}  // namespace
}  // namespace zeph::framework
