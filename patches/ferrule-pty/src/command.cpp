#include "ferrule_pty/command.h"

#include <filesystem>
#include <system_error>

#include "environment_sources.h"
#include "ferrule_pty/windows_command.h"
#include "platform/platform.h"

namespace ferrule::pty {

namespace fs = std::filesystem;

std::string host_env_key(std::string_view name) { return std::string(name); }

void EnvMap::set(std::string_view name, std::string_view value) {
    entries_.insert_or_assign(key_(name), EnvEntry{std::string(name), std::string(value)});
}

const EnvEntry* EnvMap::find(std::string_view name) const {
    auto it = entries_.find(key_(name));
    return it == entries_.end() ? nullptr : &it->second;
}

std::optional<std::string> EnvMap::lookup(std::string_view name) const {
    if (const EnvEntry* e = find(name)) return e->value;
    return std::nullopt;
}

void add_environment_block(EnvMap& env, const std::vector<std::string>& block) {
    for (const auto& item : block) {
        // A leading '=' belongs to the name (hidden per-drive folders on Windows).
        auto eq = item.find('=', 1);
        if (item.empty() || eq == std::string::npos) continue;
        env.set(std::string_view(item).substr(0, eq), std::string_view(item).substr(eq + 1));
    }
}

EnvMap base_environment() {
    EnvMap env;
    add_environment_block(env, zeph::platform::environment_strings());
    // What the program inherited describes the terminal it was started from, if any; its
    // children run in ours. Only the settings below may choose otherwise.
    env.set("TERM", "xterm-256color");
    env.set("COLORTERM", "truecolor");
    // Trace lines of the settings sources are not kept.
    windows::add_machine_environment(env, detail::machine_environment_values(), detail::expand_environment_strings, {});
    windows::add_user_environment(env, detail::user_environment_values(), detail::expand_environment_strings, {});
    return env;
}

PtyCommand command_new(std::string_view program) {
    PtyCommand command;
    command.args_.emplace_back(program);
    command.env_ = base_environment();
    return command;
}

std::string search_program(const PtyCommand& command, std::string_view program) {
    auto path = command.lookup_env("PATH");
    if (!path) return std::string(program);
    if (auto found = zeph::platform::find_program(program, *path)) return found->string();
    return std::string(program);
}

std::optional<std::string> working_folder(const PtyCommand& command) {
    auto is_folder = [](const std::string& p) {
        std::error_code ec;
        return !p.empty() && fs::is_directory(p, ec);
    };
    std::optional<std::string> chosen;
    if (command.cwd() && is_folder(*command.cwd())) {
        chosen = command.cwd();
    } else if (auto home = command.lookup_env("HOME"); home && is_folder(*home)) {
        chosen = home;
    }
    if (!chosen) return std::nullopt;
    fs::path folder(*chosen);
    if (folder.is_relative()) {
        std::error_code ec;
        auto here = fs::current_path(ec);
        if (!ec) folder = here / folder;
    }
    return folder.string();
}

}  // namespace ferrule::pty
