// The vault's commands as the page calls them, on an application over the fake back end.
#include "env_vault/commands.h"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "env_vault/state.h"
#include "framework/app.h"
#include "framework/test_app.h"
#include "testing/temp_home.h"

namespace zeph::env_vault {
namespace {

using framework::Json;

// A password try hashes for tens of milliseconds: it runs off the main thread, and the calls the
// page makes meanwhile are answered at once.
TEST(VaultCommands, PasswordTriesRunOffTheMainThreadWhileOtherCallsAreAnswered) {
    test::TempHome home;
    framework::AppBuilder builder;
    builder.manage<EnvVaultState>();
    register_env_vault_commands(builder.commands());
    auto t = test::make_test_app(std::move(builder));

    test::AnsweredCalls call(t);
    auto& answered = call.answered;
    call("env_vault_set_password", {{"password", "main thread"}});
    call("env_vault_has_password", Json::object());
    // The quick question is answered inside its call; the hash is still being made elsewhere.
    ASSERT_EQ(answered, std::vector<std::string>{"env_vault_has_password=false"});
    ASSERT_TRUE(t.backend->pump_until([&] { return answered.size() == 2; }));
    EXPECT_EQ(answered.back(), "env_vault_set_password=null");

    for (const char* password : {"wrong one", "main thread"}) call("env_vault_verify_password", {{"password", password}});
    call("env_vault_check_env_file", {{"dir", home.path().string()}});
    ASSERT_EQ(answered.size(), 3u);
    EXPECT_EQ(answered.back(), "env_vault_check_env_file=false");
    ASSERT_TRUE(t.backend->pump_until([&] { return answered.size() == 5; }));
    // The pool answers the two tries in whichever order they end.
    std::sort(answered.begin() + 3, answered.end());
    EXPECT_TRUE(answered[3].starts_with("env_vault_verify_password=\"")) << answered[3];
    EXPECT_EQ(answered[3].size(), std::string("env_vault_verify_password=\"\"").size() + 64);
    EXPECT_EQ(answered[4], "env_vault_verify_password=Incorrect password");
}

}  // namespace
}  // namespace zeph::env_vault
