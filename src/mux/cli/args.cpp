#include "mux/cli/args.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "mux/cli/listing.h"
#include "support/utf8.h"

namespace zeph::mux::cli {

const ToolEntry* find_tool(std::string_view word) {
    for (const auto& tool : TOOLS)
        if (tool.name == word) return &tool;
    return nullptr;
}

std::optional<std::string> arg_value(std::span<const std::string> args, std::string_view option) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == option) {
            if (i + 1 < args.size()) return args[i + 1];
            return std::nullopt;
        }
        if (word.size() > option.size() && word.starts_with(option) && word[option.size()] == '=')
            return word.substr(option.size() + 1);
    }
    return std::nullopt;
}

bool has_flag(std::span<const std::string> args, std::string_view flag) {
    for (const auto& word : args)
        if (word == flag) return true;
    return false;
}

std::optional<std::string> session_cwd(std::span<const std::string> args) {
    if (auto cwd = arg_value(args, "--cwd")) {
        if (cwd->empty() || cwd->front() == '~' || std::filesystem::path(*cwd).is_absolute()) return cwd;
        std::error_code ec;
        auto absolute = std::filesystem::absolute(*cwd, ec);
        if (ec) return cwd;
        return utf8_lossy(absolute.native());
    }
    std::error_code ec;
    auto here = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
    return utf8_lossy(here.native());
}

std::optional<std::string> missing_cwd_line(const std::optional<std::string>& cwd) {
    if (!cwd || cwd->empty() || cwd->front() == '~') return std::nullopt;
    std::error_code ec;
    if (std::filesystem::is_directory(*cwd, ec)) return std::nullopt;
    return fmt::format("zeph-mux: no folder '{}'; the session starts in the home folder\n", escape_controls(*cwd));
}

}  // namespace zeph::mux::cli
