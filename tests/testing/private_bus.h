// A message bus of the test's own: a dbus-daemon without service files (nothing on it starts on
// demand), and one connection to it on which the test's stand-ins of services answer.
#pragma once

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <string>

#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zeph::test {

class PrivateBus {
public:
    // Starts the daemon and connects to it; error() says what failed, "" when all is well.
    PrivateBus() {
        std::string config = (std::filesystem::temp_directory_path() / "zeph-bus-XXXXXX.conf").string();
        int fd = ::mkstemps(config.data(), 5);
        if (fd < 0) {
            error_ = "no temporary file for the bus configuration";
            return;
        }
        ::close(fd);
        std::ofstream(config) << kConfig;
        int out[2];
        if (::pipe(out) != 0) {
            error_ = "pipe";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string config_arg = "--config-file=" + config;
        const char* argv[] = {"dbus-daemon", config_arg.c_str(), "--nofork", "--nopidfile", "--print-address=1", nullptr};
        int spawned = ::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        char c;
        while (spawned == 0 && ::read(out[0], &c, 1) == 1 && c != '\n') address_.push_back(c);
        ::close(out[0]);
        std::filesystem::remove(config);
        if (spawned != 0 || address_.empty()) {
            error_ = "dbus-daemon did not start";
            return;
        }

        GError* failure = nullptr;
        service_ = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &failure);
        if (!service_) take(failure);
    }
    ~PrivateBus() {
        if (service_) g_object_unref(service_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& error() const { return error_; }
    const std::string& address() const { return address_; }
    GDBusConnection* service() const { return service_; }

    // Serves the interface `index` of `introspection` at `path` on the stand-ins' connection.
    bool serve(const char* path, const char* introspection, int index, GDBusInterfaceMethodCallFunc on_call) {
        GError* failure = nullptr;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, &failure);
        if (!node) return take(failure);
        vtables_.push_back(GDBusInterfaceVTable{on_call, nullptr, nullptr, {}});
        bool ok = g_dbus_connection_register_object(service_, path, node->interfaces[index], &vtables_.back(), nullptr, nullptr,
                                                    &failure) != 0;
        g_dbus_node_info_unref(node);
        return ok || take(failure);
    }

    // Takes or gives up a well-known name for the stand-ins.
    bool own(const char* name, bool own) {
        GError* failure = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(service_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", own ? "RequestName" : "ReleaseName",
                                                      own ? g_variant_new("(su)", name, 4u) : g_variant_new("(s)", name), nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &failure);
        if (!reply) return take(failure);
        g_variant_unref(reply);
        return true;
    }

private:
    static constexpr const char* kConfig = R"XML(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>)XML";

    bool take(GError* failure) {
        error_ = failure ? failure->message : "unknown failure";
        if (failure) g_error_free(failure);
        return false;
    }

    pid_t pid_ = 0;
    std::string address_;
    std::string error_;
    GDBusConnection* service_ = nullptr;
    std::list<GDBusInterfaceVTable> vtables_;  // registered objects keep pointers to them
};

}  // namespace zeph::test
