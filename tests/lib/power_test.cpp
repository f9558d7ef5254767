// Sleep prevention against a private message bus that serves as both the system and the session
// bus, with stand-ins for logind and the screen saver on it.
#include "lib/power.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/captured_output.h"

extern char** environ;

namespace zeph::desktop {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kScreenSaver = "org.freedesktop.ScreenSaver";

constexpr const char* kIntrospection = R"XML(<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="h" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="u" direction="out"/>
    </method>
  </interface>
</node>)XML";

class SleepPrevention : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1", nullptr};
        ASSERT_EQ(::posix_spawnp(&bus_pid_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::string address;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') address.push_back(c);
        ::close(out[0]);
        ASSERT_FALSE(address.empty());
        // Before anything in this process asks for a bus.
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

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
        ASSERT_TRUE(g_dbus_connection_register_object(service_, "/org/freedesktop/login1", node->interfaces[0], &vtable,
                                                      nullptr, nullptr, &error));
        ASSERT_TRUE(g_dbus_connection_register_object(service_, "/org/freedesktop/ScreenSaver", node->interfaces[1],
                                                      &vtable, nullptr, nullptr, &error));
        g_dbus_node_info_unref(node);
    }

    static void TearDownTestSuite() {
        if (service_) g_object_unref(service_);
        if (bus_pid_ > 0) {
            ::kill(bus_pid_, SIGTERM);
            ::waitpid(bus_pid_, nullptr, 0);
        }
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar*,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
        gchar* text = g_variant_print(parameters, FALSE);
        calls_.push_back(std::string(interface) + text);
        g_free(text);
        if (std::string_view(interface) == "org.freedesktop.ScreenSaver") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 42u));
            return;
        }
        int ends[2];
        if (::pipe(ends) != 0) return g_dbus_method_invocation_return_dbus_error(invocation, "test.Failed", "pipe");
        GUnixFDList* fds = g_unix_fd_list_new();
        gint index = g_unix_fd_list_append(fds, ends[1], nullptr);
        ::close(ends[1]);
        held_.push_back(ends[0]);
        g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index), fds);
        g_object_unref(fds);
    }

    static void name(const char* name, bool own) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            service_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            own ? "RequestName" : "ReleaseName", own ? g_variant_new("(su)", name, 4u) : g_variant_new("(s)", name),
            nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        ASSERT_TRUE(reply) << error->message;
        g_variant_unref(reply);
    }

    // Runs prevent_sleep to its answer on the main loop.
    static std::optional<std::string> prevent() {
        bool answered = false;
        std::optional<std::string> failure;
        prevent_sleep([&](std::optional<std::string> f) {
            failure = std::move(f);
            answered = true;
        });
        while (!answered) g_main_context_iteration(nullptr, TRUE);
        return failure;
    }

    // The other end of an inhibitor descriptor handed out is still open somewhere.
    static bool still_held(int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }

    static inline pid_t bus_pid_ = 0;
    static inline GDBusConnection* service_ = nullptr;
    static inline std::vector<std::string> calls_;
    static inline std::vector<int> held_;
};

TEST_F(SleepPrevention, BothInhibitorsAreTakenAndHeld) {
    name(kLogind, true);
    name(kScreenSaver, true);
    calls_.clear();
    EXPECT_EQ(prevent(), std::nullopt);
    ASSERT_EQ(calls_.size(), 2u);
    std::sort(calls_.begin(), calls_.end());
    EXPECT_TRUE(calls_[0].starts_with("org.freedesktop.ScreenSaver('ZephForge', '")) << calls_[0];
    EXPECT_TRUE(calls_[1].starts_with("org.freedesktop.login1.Manager('sleep:idle', 'ZephForge', '")) << calls_[1];
    EXPECT_TRUE(calls_[1].ends_with("', 'block')")) << calls_[1];
    ASSERT_FALSE(held_.empty());
    for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_TRUE(still_held(held_.back()));

    test::CapturedOutput out(1);
    prevent_sleep();
    while (out.text().empty()) g_main_context_iteration(nullptr, TRUE);
    EXPECT_EQ(out.text(), "[Power] Sleep prevention active (SetThreadExecutionState)\n");
}

TEST_F(SleepPrevention, AMissingServiceIsNamedInTheFailure) {
    name(kLogind, true);
    name(kScreenSaver, false);
    auto failure = prevent();
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->starts_with("screen saver inhibit: ")) << *failure;
    EXPECT_EQ(failure->find("logind"), std::string::npos) << *failure;

    name(kLogind, false);
    test::CapturedOutput err(2);
    prevent_sleep();
    while (err.text().empty()) g_main_context_iteration(nullptr, TRUE);
    EXPECT_TRUE(err.text().starts_with("[Power] SetThreadExecutionState failed: ")) << err.text();
    EXPECT_NE(err.text().find("logind sleep:idle inhibitor: "), std::string::npos) << err.text();
    EXPECT_NE(err.text().find("; screen saver inhibit: "), std::string::npos) << err.text();
}

}  // namespace
}  // namespace zeph::desktop
