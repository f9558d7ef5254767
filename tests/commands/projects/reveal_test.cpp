// Showing a file: on a private session bus with a stand-in for the file manager's FileManager1
// service, and without it, with a stand-in xdg-open on PATH.
#include <fstream>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "commands/projects/projects.h"
#include "platform/platform.h"
#include "testing/private_bus.h"
#include "testing/temp_home.h"
#include "testing/wait.h"

namespace zeph::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kFileManager = "org.freedesktop.FileManager1";

constexpr const char* kIntrospection = R"XML(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)XML";

std::string read_all(const fs::path& path) { return platform::read_file(path).value_or(std::string()); }

class Reveal : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new test::TempHome();
        bus_ = new test::PrivateBus();
        ASSERT_EQ(bus_->error(), "");
        ASSERT_TRUE(bus_->serve("/org/freedesktop/FileManager1", kIntrospection, 0, &on_call)) << bus_->error();
        home_->set("DBUS_SESSION_BUS_ADDRESS", bus_->address());

        // xdg-open as a stand-in that writes down its arguments, one a line, in one step.
        const fs::path bin = home_->path() / "bin";
        fs::create_directories(bin);
        opened_ = home_->path() / "opened.txt";
        std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << opened_.string() << ".new'\nmv '"
                                        << opened_.string() << ".new' '" << opened_.string() << "'\n";
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        home_->set("PATH", bin.string() + ":/usr/bin:/bin");
    }

    static void TearDownTestSuite() {
        delete bus_;
        delete home_;
    }

    void SetUp() override {
        calls_.clear();
        fs::remove(opened_);
        file_ = home_->path() / "home" / "ZephForge" / ".zephfiles" / "a b#1.png";
        fs::create_directories(file_.parent_path());
        std::ofstream(file_) << "png";
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer) {
        gchar* text = g_variant_print(parameters, FALSE);
        calls_.push_back(std::string(method) + text);
        g_free(text);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static void own_name(bool own) { ASSERT_TRUE(bus_->own(kFileManager, own)) << bus_->error(); }

    static bool pump_until(const std::function<bool()>& done) {
        return test::wait_until(
            [&] {
                while (g_main_context_iteration(nullptr, FALSE)) {
                }
                return done();
            },
            10s);
    }

    static inline test::TempHome* home_ = nullptr;
    static inline test::PrivateBus* bus_ = nullptr;
    static inline std::vector<std::string> calls_;
    static inline fs::path opened_;
    fs::path file_;
};

TEST_F(Reveal, TheFileManagerGetsTheFilesUri) {
    own_name(true);
    EXPECT_EQ(reveal_in_file_manager((file_.parent_path() / "missing.png").string()).error().message, "File not found");
    auto shown = reveal_in_file_manager(file_.string());
    ASSERT_TRUE(shown) << shown.error().message;
    ASSERT_TRUE(pump_until([] { return !calls_.empty(); }));
    // Calls arrive in order: the refused one sent nothing.
    ASSERT_EQ(calls_.size(), 1u);
    gchar* uri = g_filename_to_uri(file_.c_str(), nullptr, nullptr);
    EXPECT_EQ(calls_[0], std::string("ShowItems(['") + uri + "'], '')");
    EXPECT_NE(calls_[0].find("a%20b%231.png"), std::string::npos) << calls_[0];
    g_free(uri);
    EXPECT_FALSE(fs::exists(opened_));
}

TEST_F(Reveal, WithoutAFileManagerXdgOpenGetsTheFolder) {
    own_name(false);
    EXPECT_EQ(reveal_in_file_manager("").error().message, "File not found");
    EXPECT_EQ(reveal_in_file_manager((file_.parent_path() / "missing.png").string()).error().message, "File not found");
    EXPECT_FALSE(fs::exists(opened_));
    auto shown = reveal_in_file_manager(file_.string());
    ASSERT_TRUE(shown) << shown.error().message;
    ASSERT_TRUE(test::wait_until([] { return fs::exists(opened_); }));
    EXPECT_EQ(read_all(opened_), file_.parent_path().string() + "\n");
    EXPECT_TRUE(calls_.empty());
}

}  // namespace
}  // namespace zeph::commands
