#include "ferrule_pty/windows_command.h"

#include "support/quote.h"
#include "support/strings.h"

namespace ferrule::pty::windows {
namespace {

std::string_view strip_trailing_nuls(std::string_view s) {
    while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
    return s;
}

}  // namespace

void quote_argument(std::u16string_view argument, std::u16string& line) {
    const bool plain = !argument.empty() && argument.find_first_of(u"\t\n\v \"") == std::u16string_view::npos;
    if (plain) {
        line.append(argument);
        return;
    }
    line.push_back(u'"');
    std::size_t i = 0;
    while (i < argument.size()) {
        std::size_t backslashes = 0;
        while (i < argument.size() && argument[i] == u'\\') {
            ++backslashes;
            ++i;
        }
        if (i == argument.size()) {
            // The closing quote must not be escaped by them.
            line.append(2 * backslashes, u'\\');
            break;
        }
        if (argument[i] == u'"') {
            line.append(2 * backslashes + 1, u'\\');
        } else {
            line.append(backslashes, u'\\');
        }
        line.push_back(argument[i]);
        ++i;
    }
    line.push_back(u'"');
}

zeph::Expected<CommandLine> command_line(std::u16string_view exe, const std::vector<std::u16string>& args) {
    CommandLine result;
    quote_argument(exe, result.command_line);
    result.application_name.assign(exe);
    result.application_name.push_back(u'\0');
    for (const auto& arg : args) {
        result.command_line.push_back(u' ');
        if (arg.find(u'\0') != std::u16string::npos)
            return zeph::fail(zeph::ErrorKind::InvalidInput, "invalid encoding for command line argument " + zeph::debug_quoted(arg));
        quote_argument(arg, result.command_line);
    }
    result.command_line.push_back(u'\0');
    return result;
}

std::optional<std::string> convert_registry_value(const RegistryValue& value, const ExpandFn& expand) {
    switch (value.type) {
        case RegistryValueType::ExpandString: {
            std::string_view stored = value.data;
            if (auto nul = stored.find('\0'); nul != std::string_view::npos) stored = stored.substr(0, nul);
            return std::string(strip_trailing_nuls(expand(stored)));
        }
        case RegistryValueType::String:
        case RegistryValueType::MultiString:
            return std::string(strip_trailing_nuls(value.data));
        case RegistryValueType::Other:
            break;
    }
    return std::nullopt;
}

namespace {

// One settings source over `env`. USERNAME always stays the program's own; with `append_path`
// a Path goes after a ";" behind the Path already there.
void add_settings(EnvMap& env, const std::vector<RegistryValue>& values, const ExpandFn& expand, const TraceFn& trace,
                  std::string_view trace_prefix, bool append_path) {
    for (const auto& value : values) {
        if (zeph::ascii_lower(value.name) == "username") continue;
        auto converted = convert_registry_value(value, expand);
        if (!converted) continue;
        std::string merged = std::move(*converted);
        if (append_path && zeph::ascii_lower(value.name) == "path") {
            if (const EnvEntry* existing = env.find(value.name)) merged = existing->value + ";" + merged;
        }
        env.set(value.name, merged);
        // Names only: values can be secrets.
        if (trace) trace(std::string(trace_prefix) + zeph::debug_quoted(value.name));
    }
}

}  // namespace

void add_machine_environment(EnvMap& env, const std::vector<RegistryValue>& values, const ExpandFn& expand,
                             const TraceFn& trace) {
    add_settings(env, values, expand, trace, "adding SYS env: ", false);
}

void add_user_environment(EnvMap& env, const std::vector<RegistryValue>& values, const ExpandFn& expand,
                          const TraceFn& trace) {
    add_settings(env, values, expand, trace, "adding USER env: ", true);
}

}  // namespace ferrule::pty::windows
