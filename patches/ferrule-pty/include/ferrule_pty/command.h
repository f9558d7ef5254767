// What to start inside a pseudo-terminal: the program and its arguments, a complete
// environment assembled when the command is made, and an optional working folder.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrule::pty {

// One variable: its name as the source that set it last spells it, and its value.
struct EnvEntry {
    std::string name;
    std::string value;
};

// The key under which a variable name is stored. Names are case-sensitive on this system,
// so the key is the name itself; a Windows build lower-cases it.
using EnvKeyFn = std::string (*)(std::string_view name);
std::string host_env_key(std::string_view name);

// Variables by key, kept in key order (byte order), which is the order a child receives.
// A later set() under the same key replaces the entry, spelling included.
class EnvMap {
public:
    explicit EnvMap(EnvKeyFn key = host_env_key) : key_(key) {}

    void set(std::string_view name, std::string_view value);
    const EnvEntry* find(std::string_view name) const;
    std::optional<std::string> lookup(std::string_view name) const;
    std::string key(std::string_view name) const { return key_(name); }

    const std::map<std::string, EnvEntry>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }

private:
    EnvKeyFn key_;
    std::map<std::string, EnvEntry> entries_;
};

// Adds the variables of an environment block ("NAME=value" strings) in block order. Each string
// is split at the first '=' that is not its first character, so names that begin with '=' are
// kept; a string without such a sign is skipped.
void add_environment_block(EnvMap& env, const std::vector<std::string>& block);

// A command's environment at the moment it is made: the program's own environment, then the
// terminal's TERM=xterm-256color and COLORTERM=truecolor, then the machine's and the user's
// environment settings (none on this system), each later source replacing an earlier one's
// entry.
EnvMap base_environment();

class PtyCommand {
public:
    const std::vector<std::string>& args() const { return args_; }
    const EnvMap& env() const { return env_; }
    const std::optional<std::string>& cwd() const { return cwd_; }

    void add_arg(std::string_view arg) { args_.emplace_back(arg); }
    void set_cwd(std::string_view folder) { cwd_ = std::string(folder); }
    void set_env(std::string_view name, std::string_view value) { env_.set(name, value); }
    std::optional<std::string> lookup_env(std::string_view name) const { return env_.lookup(name); }

private:
    friend PtyCommand command_new(std::string_view program);
    std::vector<std::string> args_;
    EnvMap env_;
    std::optional<std::string> cwd_;
};

// A command for `program` with no arguments, the base environment and no working folder.
PtyCommand command_new(std::string_view program);

// The file that will be started for `program`: looked up on the command's PATH (only an
// executable regular file counts; a name with a slash is a path), else the name unchanged.
std::string search_program(const PtyCommand& command, std::string_view program);

// The folder the child starts in: the command's folder when it names an existing folder, else
// the command's HOME when that is a folder, else none (the child inherits ours). A relative
// folder is taken from our current folder.
std::optional<std::string> working_folder(const PtyCommand& command);

}  // namespace ferrule::pty
