// The steps of starting a command that only a Windows build takes, kept as pure functions so
// that they are tested everywhere: quoting the command line, and merging the machine's and the
// user's environment settings into a command's environment.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule_pty/command.h"
#include "support/expected.h"

namespace ferrule::pty::windows {

// Appends one argument to a command line, quoted the way the C runtime splits it again: as it
// stands when it is not empty and holds no tab, line feed, vertical tab, blank or double quote;
// otherwise in double quotes, backslashes doubled where a quote follows them.
void quote_argument(std::u16string_view argument, std::u16string& line);

// What the process-creation call takes: both end in one NUL.
struct CommandLine {
    std::u16string application_name;
    std::u16string command_line;
};

// `exe` is the file found for the program (it opens the line, quoted); `args` follow it.
// An argument that holds a NUL fails with "invalid encoding for command line argument " and the
// argument in quoted form.
zeph::Expected<CommandLine> command_line(std::u16string_view exe, const std::vector<std::u16string>& args);

// One value of an environment key of the registry, its text already in UTF-8.
enum class RegistryValueType { String, ExpandString, MultiString, Other };
struct RegistryValue {
    std::string name;
    RegistryValueType type = RegistryValueType::String;
    std::string data;  // as stored: may hold NULs
};

// Expands %NAME% references against the program's own environment.
using ExpandFn = std::function<std::string(std::string_view)>;
// Receives one trace line; the lines name variables, never their values.
using TraceFn = std::function<void(std::string_view)>;

// The text a value stands for, or nothing when its type holds no text.
std::optional<std::string> convert_registry_value(const RegistryValue& value, const ExpandFn& expand);

// The machine's settings over `env`: USERNAME is skipped, a value that cannot be converted is
// skipped, every other one replaces the entry of its name.
void add_machine_environment(EnvMap& env, const std::vector<RegistryValue>& values, const ExpandFn& expand,
                             const TraceFn& trace);

// The user's settings over `env`, the same way, except that the user's Path is appended after a
// ";" to the Path already there.
void add_user_environment(EnvMap& env, const std::vector<RegistryValue>& values, const ExpandFn& expand,
                          const TraceFn& trace);

}  // namespace ferrule::pty::windows
