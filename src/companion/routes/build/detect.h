// What a build request leaves out, asked of the platform's tools: the first scheme of an Xcode
// project (`xcodebuild -list`), a connected iPhone (`xcrun devicectl list devices`) and a ready
// Android device (`adb devices`). The device steps never fail: without a device the build
// compiles only. Each waits for its program at most kDetectLimit (a hung tool is killed, with its
// group, and counts as one that failed to run); progress goes to standard error.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "companion/state/state.h"
#include "support/expected.h"

namespace zeph::webcam::build {

// How long a tool asked inside a request may take; the device list's adb has the same.
inline constexpr std::chrono::seconds kDetectLimit{10};

// The scheme, or the reason there is none.
Expected<std::string> detect_scheme(const std::string& project_path);
// "platform=iOS,id=<udid>", else "generic/platform=iOS".
std::string detect_device(const std::shared_ptr<CompanionApp>& app);
// "adb:<serial>", else "no-device".
std::string detect_android_device(const std::shared_ptr<CompanionApp>& app);

}  // namespace zeph::webcam::build
