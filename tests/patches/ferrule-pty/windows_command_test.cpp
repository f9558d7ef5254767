#include "ferrule_pty/windows_command.h"

#include <gtest/gtest.h>

#include "support/quote.h"
#include "support/strings.h"

namespace ferrule::pty::windows {
namespace {

std::string ascii_lower_key(std::string_view name) { return zeph::ascii_lower(name); }

std::u16string quote_one(std::u16string_view arg) {
    std::u16string line;
    quote_argument(arg, line);
    return line;
}

TEST(WindowsCommandLine, QuotesArgumentsAsTheRuntimeSplitsThem) {
    struct Case {
        std::u16string in;
        std::u16string out;
    };
    const Case cases[] = {
        {u"plain", u"plain"},
        {u"", u"\"\""},
        {u"a b", u"\"a b\""},
        {u"tab\there", u"\"tab\there\""},
        {u"nl\nx", u"\"nl\nx\""},
        {u"vt\vx", u"\"vt\vx\""},
        {u"cr\rx", u"cr\rx"},                      // a carriage return does not call for quotes
        {u"C:\\dir\\file", u"C:\\dir\\file"},      // backslashes alone pass unchanged
        {u"C:\\my dir\\", u"\"C:\\my dir\\\\\""},  // a trailing backslash is doubled before the quote
        {u"say \"hi\"", u"\"say \\\"hi\\\"\""},
        {u"a\\\\\"b", u"\"a\\\\\\\\\\\"b\""},  // two backslashes and a quote: five and the quote
        {u"a\\b c", u"\"a\\b c\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_one(c.in), c.out) << zeph::debug_quoted(c.in);
}

TEST(WindowsCommandLine, StartsWithTheFoundFileAndEndsInNul) {
    auto line = command_line(u"C:\\Program Files\\PowerShell\\7\\pwsh.exe", {u"-NoExit", u"", u"x y"});
    ASSERT_TRUE(line);
    EXPECT_EQ(line->application_name, std::u16string(u"C:\\Program Files\\PowerShell\\7\\pwsh.exe") + u'\0');
    EXPECT_EQ(line->command_line, std::u16string(u"\"C:\\Program Files\\PowerShell\\7\\pwsh.exe\" -NoExit \"\" \"x y\"") + u'\0');
}

TEST(WindowsCommandLine, RefusesAnArgumentHoldingNul) {
    std::u16string bad = u"a";
    bad.push_back(u'\0');
    bad += u"b";
    auto line = command_line(u"cmd.exe", {u"ok", bad});
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error().message, "invalid encoding for command line argument \"a\\0b\"");
}

TEST(RegistryValues, ConvertByType) {
    auto expand = [](std::string_view s) {
        std::string out(s);
        if (auto at = out.find("%USERPROFILE%"); at != std::string::npos) out.replace(at, 13, "C:\\Users\\me");
        return out + std::string(2, '\0');
    };
    using T = RegistryValueType;
    EXPECT_EQ(convert_registry_value({"P", T::ExpandString, std::string("%USERPROFILE%\\bin\0junk", 23)}, expand),
              "C:\\Users\\me\\bin");
    EXPECT_EQ(convert_registry_value({"S", T::String, std::string("value\0\0", 7)}, expand), "value");
    EXPECT_EQ(convert_registry_value({"M", T::MultiString, std::string("a\0b\0\0", 5)}, expand), std::string("a\0b", 3));
    EXPECT_EQ(convert_registry_value({"D", T::Other, "1"}, expand), std::nullopt);
}

TEST(RegistryValues, MergeUserOverMachineOverProcess) {
    EnvMap env(ascii_lower_key);
    add_environment_block(env, {"Path=C:\\proc", "USERNAME=me", "editor=vi", "=C:=C:\\work", "noequals"});
    auto none = [](std::string_view s) { return std::string(s); };
    std::vector<std::string> trace;
    auto record = [&](std::string_view line) { trace.emplace_back(line); };
    using T = RegistryValueType;
    add_machine_environment(
        env,
        {{"Path", T::String, "A;B"}, {"USERNAME", T::String, "SYSTEM"}, {"Odd", T::Other, "x"}, {"SECRET", T::String, "hunter2"}},
        none, record);
    add_user_environment(env, {{"PATH", T::String, "C"}, {"EDITOR", T::String, "code"}}, none, record);

    EXPECT_EQ(env.lookup("path"), "A;B;C");
    EXPECT_EQ(env.find("path")->name, "PATH");  // the spelling of the source that set it last
    EXPECT_EQ(env.lookup("Username"), "me");    // never from the settings
    EXPECT_EQ(env.find("editor")->name, "EDITOR");
    EXPECT_EQ(env.lookup("editor"), "code");
    EXPECT_EQ(env.lookup("=C:"), "C:\\work");  // hidden names survive the split
    EXPECT_EQ(env.lookup("odd"), std::nullopt);
    EXPECT_EQ(env.lookup("noequals"), std::nullopt);
    const std::vector<std::string> expected_trace = {"adding SYS env: \"Path\"", "adding SYS env: \"SECRET\"",
                                                     "adding USER env: \"PATH\"", "adding USER env: \"EDITOR\""};
    EXPECT_EQ(trace, expected_trace);  // names only, never a value
}

TEST(RegistryValues, UserPathStandsAloneWithoutAnEarlierOne) {
    EnvMap env(ascii_lower_key);
    add_user_environment(env, {{"Path", RegistryValueType::String, "C"}}, [](std::string_view s) { return std::string(s); }, {});
    EXPECT_EQ(env.lookup("PATH"), "C");
}

TEST(EnvironmentBlock, LaterDuplicateWinsAndOrderIsByKey) {
    EnvMap env(ascii_lower_key);
    add_environment_block(env, {"b=1", "A=2", "a=3"});
    ASSERT_EQ(env.size(), 2u);
    auto it = env.entries().begin();
    EXPECT_EQ(it->second.name, "a");
    EXPECT_EQ(it->second.value, "3");
    EXPECT_EQ((++it)->second.name, "b");
}

}  // namespace
}  // namespace ferrule::pty::windows
