// Sleep prevention against a private message bus that serves as both the system and the session
// bus, with stand-ins for logind and the screen saver on it.
#include "lib/power.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "testing/captured_output.h"
#include "testing/private_bus.h"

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
        bus_ = new test::PrivateBus();
        ASSERT_EQ(bus_->error(), "");
        // Before anything in this process asks for a bus.
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->address().c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
        ASSERT_TRUE(bus_->serve("/org/freedesktop/login1", kIntrospection, 0, &on_call)) << bus_->error();
        ASSERT_TRUE(bus_->serve("/org/freedesktop/ScreenSaver", kIntrospection, 1, &on_call)) << bus_->error();
    }

    static void TearDownTestSuite() { delete bus_; }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar*, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer) {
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

    static void name(const char* name, bool own) { ASSERT_TRUE(bus_->own(name, own)) << bus_->error(); }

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

    static inline test::PrivateBus* bus_ = nullptr;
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
