// Commands declared as the page calls them: a name, the argument keys in reading order and a
// typed body. Every module adds its commands with one call each:
//
//   sync_command(commands, "resize_pty", {"id", "rows", "cols"},
//                [](App& app, std::string id, std::uint16_t rows, std::uint16_t cols) { ... });
//
// The body's first parameter is the application (managed states through app.state<T>()); the
// others are the arguments, one reader kind each:
//   text std::string          text?  std::optional<std::string>
//   flag bool                 flag?  std::optional<bool>
//   u16  std::uint16_t        u32    std::uint32_t        u32?  std::optional<std::uint32_t>
//   number double             texts  std::vector<std::string>
//   bytes std::vector<std::uint8_t>                        json  Json (null included)
// The arguments are read in order; the first one that cannot be read rejects the call with the
// framework's invalid-arguments message, and neither the later ones nor the body are touched.
//
// The body answers a value, an Expected of one (its error, text or Error, rejects the call
// with its message unchanged) or nothing (null). A value goes out as JSON: a record through its
// to_json(Json&, const Record&) with the fields in definition order; an object assembled as a
// plain nlohmann::json keeps its keys in byte order.
//
// sync_command bodies run on the main thread inside the call, so the page's calls keep their
// order. async_command bodies return boost::asio::awaitable<...>: they run on the runtime (their
// arguments are read there too) and their answer is posted back to the main thread; a slow one
// holds up no other call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "framework/commands.h"

namespace zeph::framework {

template <class T>
concept ArgumentKind = std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>> ||
    std::is_same_v<T, bool> || std::is_same_v<T, std::optional<bool>> || std::is_same_v<T, std::uint16_t> ||
    std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::optional<std::uint32_t>> || std::is_same_v<T, double> ||
    std::is_same_v<T, std::vector<std::string>> || std::is_same_v<T, std::vector<std::uint8_t>> || std::is_same_v<T, Json>;

namespace detail {

template <class F>
struct body_traits : body_traits<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct body_traits<R (C::*)(App&, A...) const> {
    using result = R;
    using args = std::tuple<std::remove_cvref_t<A>...>;
};
template <class C, class R, class... A>
struct body_traits<R (C::*)(App&, A...)> : body_traits<R (C::*)(App&, A...) const> {};
template <class R, class... A>
struct body_traits<R (*)(App&, A...)> {
    using result = R;
    using args = std::tuple<std::remove_cvref_t<A>...>;
};

template <class T>
struct is_awaitable : std::false_type {};
template <class T>
struct is_awaitable<boost::asio::awaitable<T>> : std::true_type {
    using awaited = T;
};

template <class T>
struct is_expected_result : std::false_type {};
template <class T, class E>
struct is_expected_result<Expected<T, E>> : std::true_type {};

inline std::string error_text(std::string text) { return text; }
inline std::string error_text(const Error& error) { return error.message; }

template <class Args, std::size_t N>
Expected<Args, std::string> read_arguments(const Invocation& inv, const std::array<std::string, N>& keys) {
    static_assert(std::tuple_size_v<Args> == N, "one key per argument of the body");
    Args values;
    std::optional<std::string> failure;
    auto read_one = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
        using Kind = std::tuple_element_t<I, Args>;
        static_assert(ArgumentKind<Kind>, "not one of the reader kinds");
        auto value = inv.arg<Kind>(keys[I]);
        if (!value) {
            failure = std::move(value).error();
            return false;
        }
        std::get<I>(values) = std::move(*value);
        return true;
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) { (void)(read_one(std::integral_constant<std::size_t, I>{}) && ...); }
    (std::make_index_sequence<N>{});
    if (failure) return command_error(std::move(*failure));
    return values;
}

template <class R>
CommandResult to_reply(R&& result) {
    using D = std::remove_cvref_t<R>;
    if constexpr (is_expected_result<D>::value) {
        if (!result) return command_error(error_text(std::move(result).error()));
        if constexpr (std::is_void_v<typename D::value_type>) return Json(nullptr);
        else
            return Json(std::move(result).value());
    } else {
        return Json(std::forward<R>(result));
    }
}

template <class F, class Args>
CommandResult run_body(F& body, App& app, Args& args) {
    using R = typename body_traits<F>::result;
    auto call = [&](auto&... a) -> decltype(auto) { return body(app, std::move(a)...); };
    if constexpr (std::is_void_v<R>) {
        std::apply(call, args);
        return Json(nullptr);
    } else {
        return to_reply(std::apply(call, args));
    }
}

template <class F, std::size_t N>
boost::asio::awaitable<CommandResult> run_async_body(F body, std::array<std::string, N> keys, Invocation inv) {
    using Traits = body_traits<F>;
    using Value = typename is_awaitable<typename Traits::result>::awaited;
    auto args = read_arguments<typename Traits::args>(inv, keys);
    if (!args) co_return Unexpected<std::string>(std::move(args).error());
    auto call = [&](auto&... a) { return body(*inv.app, std::move(a)...); };
    if constexpr (std::is_void_v<Value>) {
        co_await std::apply(call, *args);
        co_return Json(nullptr);
    } else {
        auto result = co_await std::apply(call, *args);
        co_return to_reply(std::move(result));
    }
}

template <class T>
constexpr std::string_view kind_name() {
    if constexpr (std::is_same_v<T, std::string>) return "text";
    else if constexpr (std::is_same_v<T, std::optional<std::string>>)
        return "text?";
    else if constexpr (std::is_same_v<T, bool>)
        return "flag";
    else if constexpr (std::is_same_v<T, std::optional<bool>>)
        return "flag?";
    else if constexpr (std::is_same_v<T, std::uint16_t>)
        return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        return "u32";
    else if constexpr (std::is_same_v<T, std::optional<std::uint32_t>>)
        return "u32?";
    else if constexpr (std::is_same_v<T, double>)
        return "number";
    else if constexpr (std::is_same_v<T, std::vector<std::string>>)
        return "texts";
    else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>)
        return "bytes";
    else
        return "json";
}

template <class Args, std::size_t N>
std::vector<ArgumentSpec> argument_specs(const std::array<std::string, N>& keys) {
    std::vector<ArgumentSpec> out;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (out.push_back(ArgumentSpec{keys[I], std::string(kind_name<std::tuple_element_t<I, Args>>())}), ...);
    }
    (std::make_index_sequence<N>{});
    return out;
}

template <std::size_t N>
std::array<std::string, N> key_array(const std::string_view (&keys)[N]) {
    std::array<std::string, N> out;
    for (std::size_t i = 0; i < N; ++i) out[i] = std::string(keys[i]);
    return out;
}

template <class F, std::size_t N>
bool add_sync(CommandRegistry& commands, std::string name, std::array<std::string, N> keys, F body) {
    static_assert(!is_awaitable<typename body_traits<F>::result>::value, "an awaitable body is an async_command");
    auto specs = argument_specs<typename body_traits<F>::args>(keys);
    return commands.add_sync(
        std::move(name),
        [keys = std::move(keys), body = std::move(body)](const Invocation& inv) mutable {
            auto args = read_arguments<typename body_traits<F>::args>(inv, keys);
            if (!args) return CommandResult(Unexpected<std::string>(std::move(args).error()));
            return run_body(body, *inv.app, *args);
        },
        std::move(specs));
}

template <class F, std::size_t N>
bool add_async(CommandRegistry& commands, std::string name, std::array<std::string, N> keys, F body) {
    static_assert(is_awaitable<typename body_traits<F>::result>::value, "an async_command body returns an awaitable");
    auto specs = argument_specs<typename body_traits<F>::args>(keys);
    return commands.add_async(
        std::move(name),
        [keys = std::move(keys), body = std::move(body)](Invocation inv) { return run_async_body(body, keys, std::move(inv)); },
        std::move(specs));
}

}  // namespace detail

// Each returns false, and adds nothing, when the name is already taken.
template <class F, std::size_t N>
bool sync_command(CommandRegistry& commands, std::string name, const std::string_view (&keys)[N], F body) {
    return detail::add_sync(commands, std::move(name), detail::key_array(keys), std::move(body));
}
template <class F>
bool sync_command(CommandRegistry& commands, std::string name, F body) {
    return detail::add_sync(commands, std::move(name), std::array<std::string, 0>{}, std::move(body));
}
template <class F, std::size_t N>
bool async_command(CommandRegistry& commands, std::string name, const std::string_view (&keys)[N], F body) {
    return detail::add_async(commands, std::move(name), detail::key_array(keys), std::move(body));
}
template <class F>
bool async_command(CommandRegistry& commands, std::string name, F body) {
    return detail::add_async(commands, std::move(name), std::array<std::string, 0>{}, std::move(body));
}

}  // namespace zeph::framework
