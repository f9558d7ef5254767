// Named commands of the page: the registry that modules fill, and what a handler gets.
// A handler answers a JSON value or one message string. Synchronous handlers run on the main
// thread inside the call; asynchronous ones run on the runtime and their answer is posted back
// to the main thread. Every call is answered exactly once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "framework/json.h"
#include "support/expected.h"

namespace zeph::framework {

class App;

using CommandResult = Expected<Json, std::string>;

inline Unexpected<std::string> command_error(std::string message) { return Unexpected<std::string>(std::move(message)); }

// One call of a command.
struct Invocation {
    App* app = nullptr;  // the application handle
    std::string window;  // label of the calling window
    std::string command;
    Json args = Json::object();                    // the argument object
    std::optional<std::vector<std::uint8_t>> raw;  // set instead of args for a raw-byte payload
    // Members of args that the JSON reader could not take (a lone UTF-16 surrogate), by key,
    // with its reason; reading one fails like any other unreadable argument.
    std::map<std::string, std::string, std::less<>> unreadable;

    // Reads one argument by its exact key. Kinds: std::string, bool, std::uint16_t,
    // std::uint32_t, double, std::vector<std::string>, std::vector<std::uint8_t>, Json, and
    // std::optional of the first four (missing or null gives nothing). The error is the
    // framework's invalid-arguments message, naming the key and the command.
    template <class T>
    Expected<T, std::string> arg(std::string_view key) const;
};

using SyncHandler = std::function<CommandResult(const Invocation&)>;
using AsyncHandler = std::function<boost::asio::awaitable<CommandResult>(Invocation)>;
// Answers the call; called once, on the main thread.
using Responder = std::function<void(CommandResult)>;
// For work that finishes later on the main thread (a dialog): the handler keeps the responder.
using DeferredHandler = std::function<void(Invocation, Responder)>;

// One argument as a typed command declares it: its key and its reader kind, named as the
// command table names them ("text", "text?", "flag", "u16", "texts", "json", ...).
struct ArgumentSpec {
    std::string key;
    std::string kind;
    bool operator==(const ArgumentSpec&) const = default;
};

struct Command {
    enum class Mode { Sync, Async, Deferred } mode = Mode::Sync;
    SyncHandler sync;
    AsyncHandler async;
    DeferredHandler deferred;
    std::vector<ArgumentSpec> arguments;  // in reading order, when the command declares them
};

class CommandRegistry {
public:
    // Each returns false, and changes nothing, when the name is already taken.
    bool add_sync(std::string name, SyncHandler handler, std::vector<ArgumentSpec> arguments = {});
    bool add_async(std::string name, AsyncHandler handler, std::vector<ArgumentSpec> arguments = {});
    bool add_deferred(std::string name, DeferredHandler handler);

    const Command* find(std::string_view name) const;
    std::vector<std::string> names() const;

private:
    bool add(std::string name, Command command);
    std::map<std::string, Command, std::less<>> commands_;
};

// The framework's messages, for callers that answer before a handler runs.
std::string command_not_found(std::string_view name);
std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);

namespace detail {
// Converts one present, non-null member; the error's message is the JSON reader's reason.
template <class T>
Expected<T> read_value(const Json& value);
template <>
Expected<std::string> read_value(const Json& value);
template <>
Expected<bool> read_value(const Json& value);
template <>
Expected<std::uint16_t> read_value(const Json& value);
template <>
Expected<std::uint32_t> read_value(const Json& value);
template <>
Expected<double> read_value(const Json& value);
template <>
Expected<std::vector<std::string>> read_value(const Json& value);
template <>
Expected<std::vector<std::uint8_t>> read_value(const Json& value);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <class T>
Expected<T, std::string> Invocation::arg(std::string_view key) const {
    auto bad = [&](const std::string& reason) { return command_error(invalid_args(command, key, reason)); };
    if (raw) return bad("expected a value for key " + std::string(key) + " but the call carried raw bytes");
    if (auto it = unreadable.find(key); it != unreadable.end()) return bad(it->second);
    const Json* member = nullptr;
    if (args.is_object()) {
        auto it = args.find(key);
        if (it != args.end()) member = &*it;
    }
    if constexpr (std::is_same_v<T, Json>) {
        if (!member) return bad("command " + command + " missing required key " + std::string(key));
        return *member;
    } else if constexpr (detail::is_optional<T>::value) {
        if (!member || member->is_null()) return T{};
        auto v = detail::read_value<typename T::value_type>(*member);
        if (!v) return bad(v.error().message);
        return T{std::move(*v)};
    } else {
        if (!member) return bad("command " + command + " missing required key " + std::string(key));
        auto v = detail::read_value<T>(*member);
        if (!v) return bad(v.error().message);
        return std::move(*v);
    }
}

}  // namespace zeph::framework
