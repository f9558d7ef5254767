// The phones a build can install on: the Android devices adb reports as ready, and the iOS
// list, which is always empty here. Every call asks adb afresh.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/json.h"
#include "support/expected.h"

namespace zeph::webcam::build {

// The MobileDevice objects of `adb devices -l` output (keys in byte order), in its order.
std::vector<framework::Json> android_devices_from(std::string_view adb_output);
// Runs adb (waiting for it): "Failed to run adb: <error>" when it cannot be started.
Expected<std::vector<framework::Json>> list_android_devices();
std::vector<framework::Json> list_ios_devices();

}  // namespace zeph::webcam::build
