#include "companion/routes/build/text.h"

#include <array>
#include <regex>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/unicode.h"
#include "support/utf8.h"

namespace zeph::webcam::build {
namespace {

std::string coloured(std::string_view code, std::string_view text) { return fmt::format("\x1b[{}m{}\x1b[0m", code, text); }

std::string_view trimmed_view(std::string_view text) { return trim_unicode_space(text); }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The words of a line between runs of Unicode white space.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = std::string_view::npos;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t here = at;
        const char32_t c = detail::next_code_point(text, at);
        if (is_unicode_space(c)) {
            if (start != std::string_view::npos) out.push_back(text.substr(start, here - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = here;
        }
    }
    if (start != std::string_view::npos) out.push_back(text.substr(start));
    return out;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

constexpr std::array<std::string_view, 27> kXcodeNoisePrefixes = {"SwiftCompile ",
                                                                  "CompileC ",
                                                                  "Ld ",
                                                                  "MergeSwiftModule ",
                                                                  "SwiftMergeGeneratedHeaders ",
                                                                  "SwiftGeneratePrecompiledHeader ",
                                                                  "WriteAuxiliaryFile ",
                                                                  "ProcessInfoPlistFile ",
                                                                  "CopySwiftLibs ",
                                                                  "CodeSign ",
                                                                  "GenerateDSYMFile ",
                                                                  "RegisterWithLaunchServices ",
                                                                  "Validate ",
                                                                  "Touch ",
                                                                  "CreateBuildDirectory ",
                                                                  "note: Removed stale file",
                                                                  "note: Building targets in",
                                                                  "note: Planning build",
                                                                  "note: Build preparation",
                                                                  "note: Analyzing workspace",
                                                                  "Fetching from ",
                                                                  "Computing version for ",
                                                                  "Creating working copy for ",
                                                                  "Working copy of ",
                                                                  "Checking out ",
                                                                  "Cloning into ",
                                                                  "note: resolved source packages:"};

constexpr std::array<std::string_view, 12> kGradleNoisePrefixes = {"Downloading ",
                                                                   "Download ",
                                                                   "[=",
                                                                   "WARNING: The option setting '",
                                                                   "WARNING: The property android.",
                                                                   "The current default is",
                                                                   "It will be removed in version",
                                                                   "To suppress this warning",
                                                                   "Consider enabling configuration cache",
                                                                   "BUILD SUCCESSFUL",
                                                                   "Deprecated Gradle features",
                                                                   "actionable task"};

constexpr std::array<std::string_view, 5> kGradleNoiseParts = {"% [", "<==>", "UP-TO-DATE", "NO-SOURCE", "SKIPPED"};

// Follows a JSON text's objects and stops at the first key an object already has.
class RepeatedKeyFinder : public nlohmann::json_sax<nlohmann::json> {
public:
    std::optional<std::string> repeated;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        keys_.emplace_back();
        return true;
    }
    bool key(string_t& name) override {
        if (keys_.back().insert(name).second) return true;
        repeated = name;
        return false;
    }
    bool end_object() override {
        keys_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    std::vector<std::set<std::string>> keys_;
};

}  // namespace

std::string yellow(std::string_view text) { return coloured("33", text); }
std::string red(std::string_view text) { return coloured("31", text); }
std::string green(std::string_view text) { return coloured("32", text); }
std::string cyan(std::string_view text) { return coloured("36", text); }

std::vector<std::string_view> output_lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto feed = text.find('\n');
        auto line = text.substr(0, feed);
        if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        if (feed == std::string_view::npos) break;
        text.remove_prefix(feed + 1);
    }
    return out;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < count && at < text.size(); ++n) detail::next_code_point(text, at);
    return text.substr(0, at);
}

std::vector<std::string> parse_schemes(std::string_view output) {
    std::vector<std::string> schemes;
    bool in_list = false;
    for (auto raw : output_lines(output)) {
        auto line = trimmed_view(raw);
        if (line == "Schemes:") {
            in_list = true;
            continue;
        }
        if (!in_list) continue;
        if (line.empty() || line.ends_with(':')) break;
        schemes.emplace_back(line);
    }
    return schemes;
}

std::optional<std::string> extract_udid(std::string_view line) {
    for (auto word : words(line)) {
        while (!word.empty() && !is_hex(word.front()) && word.front() != '-') word.remove_prefix(1);
        while (!word.empty() && !is_hex(word.back()) && word.back() != '-') word.remove_suffix(1);
        bool hex_or_dash = true;
        for (char c : word) hex_or_dash = hex_or_dash && (is_hex(c) || c == '-');
        if (!hex_or_dash) continue;
        constexpr std::array<std::size_t, 5> kGroups = {8, 4, 4, 4, 12};
        std::size_t group = 0, length = 0;
        bool fits = true;
        for (char c : word) {
            if (c != '-') {
                ++length;
                continue;
            }
            fits = fits && group < 4 && length == kGroups[group];
            ++group;
            length = 0;
        }
        if (fits && group == 4 && length == kGroups[4]) return std::string(word);
    }
    return std::nullopt;
}

IphoneLine classify_iphone_line(std::string_view line) {
    const std::string lower = to_lower_full(line);
    if (!contains(lower, "iphone")) return IphoneLine::NotIphone;
    if (contains(lower, "unavailable") || contains(lower, "disconnected")) return IphoneLine::Unavailable;
    if (contains(lower, "available") || contains(lower, "connected")) return IphoneLine::Available;
    return IphoneLine::Other;
}

std::optional<AdbLine> parse_adb_line(std::string_view line) {
    line = trimmed_view(line);
    if (line.empty() || line.starts_with("List of") || line.starts_with("*")) return std::nullopt;
    auto parts = words(line);
    if (parts.size() < 2) return std::nullopt;
    AdbLine out{std::string(parts[0]), std::string(parts[1]), std::nullopt, std::nullopt};
    for (std::size_t i = 2; i < parts.size(); ++i) {
        if (parts[i].starts_with("model:")) {
            std::string model(parts[i].substr(6));
            std::replace(model.begin(), model.end(), '_', ' ');
            out.model = std::move(model);
        } else if (parts[i].starts_with("device:")) {
            out.product = std::string(parts[i].substr(7));
        }
    }
    return out;
}

bool is_xcode_noise(std::string_view line, bool& in_block) {
    const auto t = trimmed_view(line);
    if (t == "Resolved source packages:") {
        in_block = true;
        return true;
    }
    if (t.empty()) return true;
    if (in_block) {
        if (line.starts_with("  ") || line.starts_with("\t")) return true;
        in_block = false;
    }
    if (contains(t, "error:") || contains(t, "warning:")) return false;
    if (t == "Resolve Package Graph") return true;
    for (auto prefix : kXcodeNoisePrefixes)
        if (t.starts_with(prefix)) return true;
    return false;
}

bool is_gradle_noise(std::string_view line) {
    const auto t = trimmed_view(line);
    if (t.empty()) return true;
    for (auto prefix : kGradleNoisePrefixes)
        if (t.starts_with(prefix)) return true;
    for (auto part : kGradleNoiseParts)
        if (contains(t, part)) return true;
    return false;
}

std::optional<std::string> device_identifier(std::string_view destination) {
    for (;;) {
        auto comma = destination.find(',');
        auto piece = destination.substr(0, comma);
        if (piece.starts_with("id=")) return std::string(piece.substr(3));
        if (comma == std::string_view::npos) return std::nullopt;
        destination.remove_prefix(comma + 1);
    }
}

std::string scheme_folder_name(std::string_view scheme) {
    std::string out(scheme);
    std::replace(out.begin(), out.end(), '/', '_');
    std::replace(out.begin(), out.end(), '\\', '_');
    if (out.empty() || out == "." || out == "..") return "_";
    return out;
}

bool is_package_name(std::string_view name) {
    static const std::regex kPackage("[A-Za-z][A-Za-z0-9_]*(\\.[A-Za-z][A-Za-z0-9_]*)+");
    return std::regex_match(name.begin(), name.end(), kPackage);
}

std::optional<std::string> repeated_key(std::string_view json_text) {
    RepeatedKeyFinder finder;
    nlohmann::json::sax_parse(json_text.begin(), json_text.end(), &finder);
    return finder.repeated;
}

}  // namespace zeph::webcam::build
