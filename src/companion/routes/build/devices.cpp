#include "companion/routes/build/devices.h"

#include "companion/routes/build/detect.h"
#include "companion/routes/build/text.h"
#include "companion/routes/build/tools.h"
#include "platform/platform.h"
#include "support/utf8.h"

namespace zeph::webcam::build {

std::vector<framework::Json> android_devices_from(std::string_view adb_output) {
    std::vector<framework::Json> out;
    for (auto line : output_lines(adb_output)) {
        auto parsed = parse_adb_line(line);
        if (!parsed || parsed->state != "device") continue;
        std::string model = parsed->model.value_or("");
        if (model.empty()) model = parsed->product.value_or("");
        const std::string name = model.empty() ? parsed->serial : model;
        out.push_back(framework::Json{{"connected", true}, {"identifier", parsed->serial}, {"model", model}, {"name", name}});
    }
    return out;
}

Expected<std::vector<framework::Json>> list_android_devices() {
    auto run = platform::run_capture({find_adb(), {"devices", "-l"}}, {}, kDetectLimit);
    if (!run) return fail(run.error().with_prefix("Failed to run adb: "));
    return android_devices_from(utf8_lossy(run->out));
}

std::vector<framework::Json> list_ios_devices() { return {}; }

}  // namespace zeph::webcam::build
