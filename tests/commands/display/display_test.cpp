// Waking the display under a private X server (xvfb-run) and with a stand-in for the session's
// screen saver on a private bus.
#include "commands/display/display.h"

#include <atomic>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "framework/test_app.h"
#include "testing/private_bus.h"
#include "testing/temp_home.h"
#include "testing/wait.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace zeph::commands {
namespace {

constexpr const char* kIntrospection = R"XML(<node>
  <interface name="org.freedesktop.ScreenSaver"><method name="SimulateUserActivity"/></interface>
</node>)XML";

std::atomic<int> activity_calls{0};

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
             GDBusMethodInvocation* invocation, gpointer) {
    if (std::string(method) == "SimulateUserActivity") ++activity_calls;
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

int saver_state(Display* display) {
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    XScreenSaverQueryInfo(display, DefaultRootWindow(display), info);
    int state = info->state;
    XFree(info);
    return state;
}

TEST(WakeDisplay, TheXScreenSaverIsOffAfterwards) {
    test::TempHome home;
    home.unset("DBUS_SESSION_BUS_ADDRESS");
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "runs under xvfb-run";
    int event_base = 0, error_base = 0;
    ASSERT_TRUE(XScreenSaverQueryExtension(display, &event_base, &error_base));
    XForceScreenSaver(display, ScreenSaverActive);
    XSync(display, False);
    ASSERT_EQ(saver_state(display), ScreenSaverOn);
    wake_display();
    EXPECT_EQ(saver_state(display), ScreenSaverOff);
    XCloseDisplay(display);
}

TEST(WakeDisplay, TheSessionScreenSaverHearsOfActivity) {
    test::TempHome home;
    test::PrivateBus bus;
    ASSERT_EQ(bus.error(), "");
    ASSERT_TRUE(bus.serve("/org/freedesktop/ScreenSaver", kIntrospection, 0, &on_call)) << bus.error();
    ASSERT_TRUE(bus.own("org.freedesktop.ScreenSaver", true)) << bus.error();
    home.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    home.unset("DISPLAY");
    std::atomic<bool> done{false};
    std::thread caller([&] {
        wake_display();
        done = true;
    });
    // The stand-in answers from this thread's main context.
    bool called = test::wait_until([&] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return done.load();
    });
    caller.join();
    EXPECT_TRUE(called);
    EXPECT_EQ(activity_calls.load(), 1);
}

TEST(WakeDisplay, WithNeitherTheCommandStillAnswersNull) {
    test::TempHome home;
    home.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path() / "no-bus").string());
    home.unset("DISPLAY");
    framework::AppBuilder builder;
    register_display_commands(builder.commands());
    auto t = test::make_test_app(std::move(builder));
    auto reply = t.call("wake_display");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, framework::Json(nullptr));
}

}  // namespace
}  // namespace zeph::commands
