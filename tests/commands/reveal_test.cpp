// Showing a file: on a private session bus with a stand-in for the file manager's FileManager1
// service, and without it, with a stand-in xdg-open on PATH.
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "commands/projects.h"
#include "testing/temp_home.h"
#include "testing/wait.h"

extern char** environ;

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

// A bus of its own: no service files, so nothing on it can be started on demand.
constexpr const char* kBusConfig = R"XML(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>)XML";

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Reveal : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new test::TempHome();
        const fs::path config = home_->path() / "bus.conf";
        std::ofstream(config) << kBusConfig;
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string config_arg = "--config-file=" + config.string();
        const char* argv[] = {"dbus-daemon", config_arg.c_str(), "--nofork", "--nopidfile", "--print-address=1", nullptr};
        ASSERT_EQ(::posix_spawnp(&bus_pid_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::string address;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') address.push_back(c);
        ::close(out[0]);
        ASSERT_FALSE(address.empty());
        home_->set("DBUS_SESSION_BUS_ADDRESS", address);

        // xdg-open as a stand-in that writes down its arguments, one a line, in one step.
        const fs::path bin = home_->path() / "bin";
        fs::create_directories(bin);
        opened_ = home_->path() / "opened.txt";
        std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << opened_.string() << ".new'\nmv '"
                                        << opened_.string() << ".new' '" << opened_.string() << "'\n";
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        home_->set("PATH", bin.string() + ":/usr/bin:/bin");

        GError* error = nullptr;
        service_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        ASSERT_TRUE(service_) << error->message;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
        ASSERT_TRUE(node) << error->message;
        static const GDBusInterfaceVTable vtable{&on_call, nullptr, nullptr, {}};
        ASSERT_TRUE(g_dbus_connection_register_object(service_, "/org/freedesktop/FileManager1", node->interfaces[0],
                                                      &vtable, nullptr, nullptr, &error));
        g_dbus_node_info_unref(node);
    }

    static void TearDownTestSuite() {
        if (service_) g_object_unref(service_);
        if (bus_pid_ > 0) {
            ::kill(bus_pid_, SIGTERM);
            ::waitpid(bus_pid_, nullptr, 0);
        }
        delete home_;
    }

    void SetUp() override {
        calls_.clear();
        fs::remove(opened_);
        file_ = home_->path() / "home" / "ZephForge" / ".zephfiles" / "a b#1.png";
        fs::create_directories(file_.parent_path());
        std::ofstream(file_) << "png";
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
        gchar* text = g_variant_print(parameters, FALSE);
        calls_.push_back(std::string(method) + text);
        g_free(text);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static void own_name(bool own) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            service_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            own ? "RequestName" : "ReleaseName",
            own ? g_variant_new("(su)", kFileManager, 4u) : g_variant_new("(s)", kFileManager), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        ASSERT_TRUE(reply) << error->message;
        g_variant_unref(reply);
    }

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
    static inline pid_t bus_pid_ = 0;
    static inline GDBusConnection* service_ = nullptr;
    static inline std::vector<std::string> calls_;
    static inline fs::path opened_;
    fs::path file_;
};

TEST_F(Reveal, TheFileManagerGetsTheFilesUri) {
    own_name(true);
    EXPECT_EQ(reveal_in_file_manager((file_.parent_path() / "missing.png").string()).error(), "File not found");
    auto shown = reveal_in_file_manager(file_.string());
    ASSERT_TRUE(shown) << shown.error();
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
    EXPECT_EQ(reveal_in_file_manager("").error(), "File not found");
    EXPECT_EQ(reveal_in_file_manager((file_.parent_path() / "missing.png").string()).error(), "File not found");
    EXPECT_FALSE(fs::exists(opened_));
    auto shown = reveal_in_file_manager(file_.string());
    ASSERT_TRUE(shown) << shown.error();
    ASSERT_TRUE(test::wait_until([] { return fs::exists(opened_); }));
    EXPECT_EQ(read_all(opened_), file_.parent_path().string() + "\n");
    EXPECT_TRUE(calls_.empty());
}

}  // namespace
}  // namespace zeph::commands
