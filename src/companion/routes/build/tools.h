// Where the Android build's outside tools are on this machine: a Java installation, the Android
// SDK, adb and aapt2. Fixed candidates in a fixed order, the first that exists wins; no state,
// no errors. `root` prefixes the system-wide places (tests point it at a temporary tree).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zeph::webcam::build {

// $JAVA_HOME, ~/android-studio/jbr, /opt/android-studio/jbr, /usr/lib/jvm/java-{21,17,11}-openjdk-amd64:
// the first whose bin/java exists, as the candidate was spelt.
std::optional<std::string> find_java_home(std::string_view root = "");
// $ANDROID_HOME, $ANDROID_SDK_ROOT, ~/Android/Sdk, /usr/lib/android-sdk: the first that is a folder.
std::optional<std::string> find_android_sdk(std::string_view root = "");
// <sdk>/platform-tools/adb when it exists, else "adb" (looked up on PATH when started).
std::string find_adb(std::string_view root = "");
// <sdk>/build-tools/<v>/aapt2 of the greatest <v> by bytes (not by version) that has one.
std::optional<std::string> find_aapt2(std::string_view sdk);

// The existence tests of the lookups and the routes, links followed: anything there, a folder.
bool path_exists(const std::string& path);
bool is_folder(const std::string& path);

// A candidate folder joined with a relative path: one "/" between them.
std::string join_path(std::string_view folder, std::string_view rest);

}  // namespace zeph::webcam::build
