#include "settings/settings.h"

#include <regex>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "testing/captured_output.h"
#include "testing/temp_home.h"

namespace zeph::settings {
namespace {

TEST(Settings, DefaultsAndWhatTheFileOverrides) {
    Settings defaults;
    EXPECT_EQ(defaults.get("github_api"), "https://api.github.com");
    EXPECT_EQ(defaults.get("starter_account"), "");
    // The application token comes from the build, in its one form.
    EXPECT_TRUE(std::regex_match(defaults.get("app_token"), std::regex("zeph_[0-9a-f]{16}"))) << defaults.get("app_token");
    EXPECT_EQ(defaults.page_values(), (nlohmann::json{{"app_token", defaults.get("app_token")},
                                                      {"github_api", "https://api.github.com"},
                                                      {"github_web", "https://github.com"},
                                                      {"netlify_app", "https://app.netlify.com"},
                                                      {"starter_account", ""},
                                                      {"vercel_web", "https://vercel.com"}}));
    EXPECT_EQ(defaults.get("github_client_id"), "");

    auto set = Settings::parse(R"({"starter_account":"zeph-starters","github_api":"http://127.0.0.1:8123/","later_key":1})");
    ASSERT_TRUE(set) << set.error().message;
    EXPECT_EQ(set->get("starter_account"), "zeph-starters");
    EXPECT_EQ(set->get("github_api"), "http://127.0.0.1:8123");
    EXPECT_EQ(Settings::parse("{}")->get("github_api"), "https://api.github.com");
}

TEST(Settings, BaseAddresses) {
    for (const char* ok : {"https://api.github.com", "https://ghe.example.org/api/v3", "http://127.0.0.1:8123",
                           "http://localhost:3000/", "http://127.8.9.10", "http://[::1]:8080", "HTTP://LOCALHOST"})
        EXPECT_TRUE(is_allowed_base_address(ok)) << ok;
    for (const char* refused : {"http://api.github.com", "http://127.0.0.1.example.org", "http://128.0.0.1",
                                "https://user:secret@api.github.com", "http://localhost@example.org", "ftp://127.0.0.1",
                                "file:///etc/passwd", "api.github.com", "https://", "", "javascript:alert(1)"})
        EXPECT_FALSE(is_allowed_base_address(refused)) << refused;
}

TEST(Settings, ABrokenFileIsRefusedWithItsReason) {
    const std::pair<const char*, const char*> cases[] = {
        {"{not json", "not valid JSON"},
        {"[]", "not a JSON object"},
        {R"({"starter_account":7})", "starter_account is not a text"},
        {R"({"github_api":"http://example.org"})", "github_api must be an https:// address, or http:// on a loopback host"},
    };
    for (const auto& [text, reason] : cases) {
        auto parsed = Settings::parse(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().message, reason);
    }
}

TEST(Settings, TheFileInTheLocalDataFolder) {
    test::TempHome home;
    auto file = services_file();
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, home.path() / "data" / "ZephForge" / "services.json");

    {
        test::CapturedOutput err(2);
        EXPECT_EQ(Settings::load(*file).get("github_api"), "https://api.github.com");
        EXPECT_EQ(err.text(), "");
    }
    ASSERT_TRUE(platform::write_file_atomic(*file, R"({"github_api":"https://git.example.org/api"})"));
    EXPECT_EQ(Settings::load(*file).get("github_api"), "https://git.example.org/api");

    ASSERT_TRUE(platform::write_file_atomic(*file, R"({"github_api":"https://git.example.org/api",)"));
    test::CapturedOutput err(2);
    auto broken = Settings::load(*file);
    EXPECT_EQ(broken.get("github_api"), "https://api.github.com");
    EXPECT_EQ(err.text(), "[settings] " + file->string() + " ignored, using the defaults: not valid JSON\n");
}

}  // namespace
}  // namespace zeph::settings
