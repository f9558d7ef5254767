#include "companion/routes/build/detect.h"

#include <fmt/format.h>

#include "companion/routes/build/jobs.h"
#include "companion/routes/build/text.h"
#include "companion/routes/build/tools.h"
#include "platform/platform.h"
#include "support/log.h"
#include "support/quote.h"
#include "support/utf8.h"

namespace zeph::webcam::build {
namespace {

void debug_entry(const std::shared_ptr<CompanionApp>& app, const std::string& message) {
    if (app) emit_debug_log(*app, message);
}

std::string ios_fallback(const std::shared_ptr<CompanionApp>& app, const std::string& reason) {
    log_errf("[build] No device found ({}), will build without install", reason);
    debug_entry(app, fmt::format("Build: no device found ({}), compile-only mode", reason));
    return "generic/platform=iOS";
}

std::string android_fallback(const std::shared_ptr<CompanionApp>& app, const std::string& reason) {
    log_errf("[build] No Android device found ({}), compile-only mode", reason);
    debug_entry(app, fmt::format("Build: no Android device ({}), compile-only", reason));
    return "no-device";
}

}  // namespace

Expected<std::string> detect_scheme(const std::string& project_path) {
    const std::string flag = project_flag_for(project_path);
    log_errf("[build:detect_scheme] Running: xcodebuild {} {} -list", debug_quoted(flag), debug_quoted(project_path));
    auto run = platform::run_capture({"xcodebuild", {flag, project_path, "-list"}}, {}, kDetectLimit);
    if (!run) return fail(run.error().with_prefix("Failed to run xcodebuild -list: "));
    const std::string out = utf8_lossy(run->out), err = utf8_lossy(run->err);
    log_errf("[build:detect_scheme] Exit code: Some({})", run->exit_code);
    if (!err.empty()) log_errf("[build:detect_scheme] stderr: {}", first_chars(err, 300));
    if (run->exit_code != 0)
        return fail(ErrorKind::Other,
                    fmt::format("xcodebuild -list failed (exit {}): {}", run->exit_code, first_chars(err, 500)));
    auto schemes = parse_schemes(out);
    std::string listed;
    for (const auto& s : schemes) listed += (listed.empty() ? "" : ", ") + debug_quoted(s);
    log_errf("[build:detect_scheme] Found schemes: [{}]", listed);
    if (!schemes.empty()) return schemes.front();
    const auto err_head = first_chars(err, 300);
    return fail(ErrorKind::NotFound,
                fmt::format("No schemes found in project. xcodebuild -list output:\n{}\n{}", first_chars(out, 500),
                            err_head.empty() ? std::string() : fmt::format("stderr: {}", err_head)));
}

std::string detect_device(const std::shared_ptr<CompanionApp>& app) {
    log_err("[build:detect_device] Running: xcrun devicectl list devices");
    auto run = platform::run_capture({"xcrun", {"devicectl", "list", "devices"}}, {}, kDetectLimit);
    if (!run) return ios_fallback(app, "Failed to run xcrun devicectl: " + run.error().message);
    log_errf("[build:detect_device] Exit code: Some({})", run->exit_code);
    const std::string out = utf8_lossy(run->out), err = utf8_lossy(run->err);
    if (!err.empty()) log_errf("[build:detect_device] stderr: {}", first_chars(err, 500));
    const auto lines = output_lines(out);
    log_errf("[build:detect_device] stdout ({} lines):", lines.size());
    for (auto line : lines) log_errf("[build:detect_device]   {}", line);
    for (auto line : lines) {
        switch (classify_iphone_line(line)) {
            case IphoneLine::Unavailable:
                log_errf("[build:detect_device] Skipping unavailable device: {}", trim_unicode_space(line));
                break;
            case IphoneLine::Available:
                log_errf("[build:detect_device] Matched line: {}", line);
                if (auto udid = extract_udid(line)) {
                    log_errf("[build:detect_device] Extracted UDID: {}", *udid);
                    const std::string destination = "platform=iOS,id=" + *udid;
                    log_errf("[build] Detected destination: {}", destination);
                    debug_entry(app, "Build: device detected — " + destination);
                    return destination;
                }
                log_err("[build:detect_device] WARNING: Found iPhone line but failed to extract UDID");
                break;
            default: break;
        }
    }
    log_err("[build:detect_device] ERROR: No matching iPhone found in devicectl output");
    return ios_fallback(app, "No iPhone found — device may be unavailable (USB/WiFi required for install).");
}

std::string detect_android_device(const std::shared_ptr<CompanionApp>& app) {
    const std::string adb = find_adb();
    log_errf("[build:detect_android_device] Running: {} devices", adb);
    auto run = platform::run_capture({adb, {"devices"}}, {}, kDetectLimit);
    if (!run) return android_fallback(app, "Failed to run adb devices: " + run.error().message);
    const std::string out = utf8_lossy(run->out);
    log_errf("[build:detect_android_device] Output:\n{}\n", out);
    for (auto line : output_lines(out)) {
        auto parsed = parse_adb_line(line);
        if (!parsed) continue;
        if (parsed->state == "device") {
            log_errf("[build:detect_android_device] Found device: {}", parsed->serial);
            log_errf("[build] Detected Android device: {}", parsed->serial);
            debug_entry(app, "Build: Android device detected — " + parsed->serial);
            return "adb:" + parsed->serial;
        }
        log_errf("[build:detect_android_device] Skipping {} (state: {})", parsed->serial, parsed->state);
    }
    return android_fallback(app, "No Android device found — connect via USB or WiFi");
}

}  // namespace zeph::webcam::build
