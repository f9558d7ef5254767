#include "framework/commands.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace zeph::framework {

bool CommandRegistry::add(std::string name, Command command) {
    return commands_.emplace(std::move(name), std::move(command)).second;
}

bool CommandRegistry::add_sync(std::string name, SyncHandler handler, std::vector<ArgumentSpec> arguments) {
    Command c;
    c.mode = Command::Mode::Sync;
    c.sync = std::move(handler);
    c.arguments = std::move(arguments);
    return add(std::move(name), std::move(c));
}

bool CommandRegistry::add_async(std::string name, AsyncHandler handler, std::vector<ArgumentSpec> arguments) {
    Command c;
    c.mode = Command::Mode::Async;
    c.async = std::move(handler);
    c.arguments = std::move(arguments);
    return add(std::move(name), std::move(c));
}

bool CommandRegistry::add_deferred(std::string name, DeferredHandler handler) {
    Command c;
    c.mode = Command::Mode::Deferred;
    c.deferred = std::move(handler);
    return add(std::move(name), std::move(c));
}

const Command* CommandRegistry::find(std::string_view name) const {
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandRegistry::names() const {
    std::vector<std::string> out;
    for (auto& [name, _] : commands_) out.push_back(name);
    return out;
}

std::string command_not_found(std::string_view name) { return fmt::format("command {} not found", name); }

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

namespace detail {
namespace {

std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::string: return fmt::format("string {}", value.dump());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", value.get<double>());
        case Json::value_t::array: return "a sequence";
        case Json::value_t::object: return "a map";
        default: return "a value";
    }
}

Unexpected<Error> invalid_type(const Json& value, std::string_view expected) {
    return fail(ErrorKind::InvalidInput, fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

template <class T>
Expected<T> read_integer(const Json& value, std::string_view expected) {
    if (!value.is_number_integer()) return invalid_type(value, expected);  // floats and the rest
    bool negative = !value.is_number_unsigned() && value.get<std::int64_t>() < 0;
    if (negative || value.get<std::uint64_t>() > std::numeric_limits<T>::max())
        return fail(ErrorKind::InvalidInput, fmt::format("invalid value: {}, expected {}", describe(value), expected));
    return static_cast<T>(value.get<std::uint64_t>());
}

}  // namespace

template <>
Expected<std::string> read_value(const Json& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get<std::string>();
}

template <>
Expected<bool> read_value(const Json& value) {
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    return value.get<bool>();
}

template <>
Expected<std::uint16_t> read_value(const Json& value) {
    return read_integer<std::uint16_t>(value, "u16");
}

template <>
Expected<std::uint32_t> read_value(const Json& value) {
    return read_integer<std::uint32_t>(value, "u32");
}

template <>
Expected<double> read_value(const Json& value) {
    if (!value.is_number()) return invalid_type(value, "f64");
    return value.get<double>();
}

template <>
Expected<std::vector<std::string>> read_value(const Json& value) {
    if (!value.is_array()) return invalid_type(value, "a sequence");
    std::vector<std::string> out;
    for (auto& item : value) {
        if (!item.is_string()) return invalid_type(item, "a string");
        out.push_back(item.get<std::string>());
    }
    return out;
}

template <>
Expected<std::vector<std::uint8_t>> read_value(const Json& value) {
    if (!value.is_array()) return invalid_type(value, "a sequence");
    std::vector<std::uint8_t> out;
    out.reserve(value.size());
    for (auto& item : value) {
        out.push_back(ZEPH_TRY(read_integer<std::uint8_t>(item, "u8")));
    }
    return out;
}

}  // namespace detail
}  // namespace zeph::framework
