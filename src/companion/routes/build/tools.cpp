#include "companion/routes/build/tools.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "companion/state/state.h"
#include "platform/platform.h"
#include "support/utf8.h"

namespace zeph::webcam::build {
namespace {

namespace fs = std::filesystem;

// A variable counts only when set and valid text.
std::optional<std::string> text_var(std::string_view name) {
    auto value = platform::env_var(name);
    if (!value || !is_valid_utf8(*value)) return std::nullopt;
    return value;
}

}  // namespace

bool path_exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::path(path), ec);
}

bool is_folder(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(fs::path(path), ec);
}

std::string join_path(std::string_view folder, std::string_view rest) {
    std::string out(folder);
    if (!out.ends_with('/')) out += '/';
    return out + std::string(rest);
}

std::optional<std::string> find_java_home(std::string_view root) {
    std::vector<std::string> candidates;
    if (auto java = text_var("JAVA_HOME")) candidates.push_back(*java);
    const std::string home = home_dir_string();
    if (!home.empty()) candidates.push_back(join_path(home, "android-studio/jbr"));
    const std::string base(root);
    candidates.push_back(base + "/opt/android-studio/jbr");
    for (const char* version : {"21", "17", "11"}) candidates.push_back(base + "/usr/lib/jvm/java-" + version + "-openjdk-amd64");
    for (auto& candidate : candidates)
        if (path_exists(join_path(candidate, "bin/java"))) return candidate;
    return std::nullopt;
}

std::optional<std::string> find_android_sdk(std::string_view root) {
    std::vector<std::string> candidates;
    for (const char* name : {"ANDROID_HOME", "ANDROID_SDK_ROOT"})
        if (auto value = text_var(name)) candidates.push_back(*value);
    const std::string home = home_dir_string();
    if (!home.empty()) candidates.push_back(join_path(home, "Android/Sdk"));
    candidates.push_back(std::string(root) + "/usr/lib/android-sdk");
    for (auto& candidate : candidates)
        if (is_folder(candidate)) return candidate;
    return std::nullopt;
}

std::string find_adb(std::string_view root) {
    if (auto sdk = find_android_sdk(root)) {
        auto adb = join_path(*sdk, "platform-tools/adb");
        if (path_exists(adb)) return adb;
    }
    return "adb";
}

std::optional<std::string> find_aapt2(std::string_view sdk) {
    std::error_code ec;
    fs::directory_iterator it(fs::path(join_path(sdk, "build-tools")), ec);
    if (ec) return std::nullopt;
    std::optional<fs::path> best;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!path_exists((it->path() / "aapt2").string())) continue;
        if (!best || it->path().filename().string() > best->filename().string()) best = it->path();
    }
    if (!best) return std::nullopt;
    return (*best / "aapt2").string();
}

}  // namespace zeph::webcam::build
