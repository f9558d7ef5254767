// A value or an error, shaped like std::expected so that it can give way to it
// once both compilers we build with ship <expected>.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "support/error.h"

namespace zeph {

template <class E>
class Unexpected {
public:
    constexpr explicit Unexpected(E error) : error_(std::move(error)) {}
    constexpr const E& error() const& noexcept { return error_; }
    constexpr E& error() & noexcept { return error_; }
    constexpr E&& error() && noexcept { return std::move(error_); }

private:
    E error_;
};

template <class E>
Unexpected(E) -> Unexpected<E>;

// The common way to fail: `return fail(ErrorKind::InvalidData, "bad frame");`
inline Unexpected<Error> fail(ErrorKind kind, std::string message, int os_code = 0) {
    return Unexpected<Error>(Error(kind, std::move(message), os_code));
}
inline Unexpected<Error> fail(Error error) { return Unexpected<Error>(std::move(error)); }

namespace detail {
[[noreturn]] inline void bad_expected_access(const char* what) {
    std::fprintf(stderr, "fatal: %s\n", what);
    std::abort();
}
template <class T>
struct is_expected : std::false_type {};
}  // namespace detail

template <class T, class E = Error>
class Expected;

namespace detail {
template <class T, class E>
struct is_expected<Expected<T, E>> : std::true_type {};
}  // namespace detail

template <class T, class E>
class [[nodiscard]] Expected {
    static_assert(!std::is_reference_v<T>, "Expected<T&> is not supported");

public:
    using value_type = T;
    using error_type = E;

    constexpr Expected() requires std::is_default_constructible_v<T> : storage_(std::in_place_index<0>) {}
    constexpr Expected(const T& value) : storage_(std::in_place_index<0>, value) {}
    constexpr Expected(T&& value) : storage_(std::in_place_index<0>, std::move(value)) {}
    template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
             !std::is_same_v<std::remove_cvref_t<U>, Expected> &&
             !std::is_same_v<std::remove_cvref_t<U>, Unexpected<E>>) constexpr Expected(U&& value)
        : storage_(std::in_place_index<0>, std::forward<U>(value)) {}
    template <class G>
    constexpr Expected(const Unexpected<G>& unexpected) : storage_(std::in_place_index<1>, unexpected.error()) {}
    template <class G>
    constexpr Expected(Unexpected<G>&& unexpected) : storage_(std::in_place_index<1>, std::move(unexpected).error()) {}

    constexpr bool has_value() const noexcept { return storage_.index() == 0; }
    constexpr explicit operator bool() const noexcept { return has_value(); }

    constexpr T& value() & {
        check_value();
        return std::get<0>(storage_);
    }
    constexpr const T& value() const& {
        check_value();
        return std::get<0>(storage_);
    }
    constexpr T&& value() && {
        check_value();
        return std::get<0>(std::move(storage_));
    }

    constexpr E& error() & {
        check_error();
        return std::get<1>(storage_);
    }
    constexpr const E& error() const& {
        check_error();
        return std::get<1>(storage_);
    }
    constexpr E&& error() && {
        check_error();
        return std::get<1>(std::move(storage_));
    }

    constexpr T& operator*() & { return value(); }
    constexpr const T& operator*() const& { return value(); }
    constexpr T&& operator*() && { return std::move(*this).value(); }
    constexpr T* operator->() { return &value(); }
    constexpr const T* operator->() const { return &value(); }

    template <class U>
    constexpr T value_or(U&& fallback) const& {
        return has_value() ? std::get<0>(storage_) : static_cast<T>(std::forward<U>(fallback));
    }
    template <class U>
    constexpr T value_or(U&& fallback) && {
        return has_value() ? std::get<0>(std::move(storage_)) : static_cast<T>(std::forward<U>(fallback));
    }

    // f(T) -> Expected<U, E>
    template <class F>
    constexpr auto and_then(F&& f) & {
        return and_then_impl(*this, std::forward<F>(f));
    }
    template <class F>
    constexpr auto and_then(F&& f) const& {
        return and_then_impl(*this, std::forward<F>(f));
    }
    template <class F>
    constexpr auto and_then(F&& f) && {
        return and_then_impl(std::move(*this), std::forward<F>(f));
    }

    // f(T) -> U
    template <class F>
    constexpr auto transform(F&& f) const& {
        return transform_impl(*this, std::forward<F>(f));
    }
    template <class F>
    constexpr auto transform(F&& f) && {
        return transform_impl(std::move(*this), std::forward<F>(f));
    }

    // f(E) -> Expected<T, E>
    template <class F>
    constexpr Expected or_else(F&& f) const& {
        if (has_value()) return *this;
        return std::forward<F>(f)(error());
    }
    template <class F>
    constexpr Expected or_else(F&& f) && {
        if (has_value()) return std::move(*this);
        return std::forward<F>(f)(std::move(*this).error());
    }

    // f(E) -> G
    template <class F>
    constexpr auto transform_error(F&& f) const& {
        using G = std::remove_cvref_t<std::invoke_result_t<F, const E&>>;
        if (has_value()) return Expected<T, G>(value());
        return Expected<T, G>(Unexpected<G>(std::forward<F>(f)(error())));
    }

private:
    constexpr void check_value() const {
        if (!has_value()) detail::bad_expected_access("value() on an Expected holding an error");
    }
    constexpr void check_error() const {
        if (has_value()) detail::bad_expected_access("error() on an Expected holding a value");
    }

    template <class Self, class F>
    static constexpr auto and_then_impl(Self&& self, F&& f) {
        using R = std::remove_cvref_t<std::invoke_result_t<F, decltype(std::forward<Self>(self).value())>>;
        static_assert(detail::is_expected<R>::value, "and_then must return an Expected");
        if (!self.has_value()) return R(Unexpected<E>(std::forward<Self>(self).error()));
        return std::forward<F>(f)(std::forward<Self>(self).value());
    }
    template <class Self, class F>
    static constexpr auto transform_impl(Self&& self, F&& f) {
        using U = std::remove_cvref_t<std::invoke_result_t<F, decltype(std::forward<Self>(self).value())>>;
        if (!self.has_value()) return Expected<U, E>(Unexpected<E>(std::forward<Self>(self).error()));
        if constexpr (std::is_void_v<U>) {
            std::forward<F>(f)(std::forward<Self>(self).value());
            return Expected<void, E>();
        } else {
            return Expected<U, E>(std::forward<F>(f)(std::forward<Self>(self).value()));
        }
    }

    std::variant<T, E> storage_;
};

template <class E>
class [[nodiscard]] Expected<void, E> {
public:
    using value_type = void;
    using error_type = E;

    constexpr Expected() = default;
    template <class G>
    constexpr Expected(const Unexpected<G>& unexpected) : error_(unexpected.error()) {}
    template <class G>
    constexpr Expected(Unexpected<G>&& unexpected) : error_(std::move(unexpected).error()) {}

    constexpr bool has_value() const noexcept { return !error_.has_value(); }
    constexpr explicit operator bool() const noexcept { return has_value(); }
    constexpr void value() const {
        if (!has_value()) detail::bad_expected_access("value() on an Expected holding an error");
    }
    constexpr void operator*() const noexcept {}

    constexpr E& error() & {
        check_error();
        return *error_;
    }
    constexpr const E& error() const& {
        check_error();
        return *error_;
    }
    constexpr E&& error() && {
        check_error();
        return std::move(*error_);
    }

    // f() -> Expected<U, E>
    template <class F>
    constexpr auto and_then(F&& f) const {
        using R = std::remove_cvref_t<std::invoke_result_t<F>>;
        static_assert(detail::is_expected<R>::value, "and_then must return an Expected");
        if (!has_value()) return R(Unexpected<E>(*error_));
        return std::forward<F>(f)();
    }
    template <class F>
    constexpr auto transform(F&& f) const {
        using U = std::remove_cvref_t<std::invoke_result_t<F>>;
        if (!has_value()) return Expected<U, E>(Unexpected<E>(*error_));
        if constexpr (std::is_void_v<U>) {
            std::forward<F>(f)();
            return Expected<void, E>();
        } else {
            return Expected<U, E>(std::forward<F>(f)());
        }
    }
    template <class F>
    constexpr Expected or_else(F&& f) const {
        if (has_value()) return *this;
        return std::forward<F>(f)(*error_);
    }

private:
    constexpr void check_error() const {
        if (has_value()) detail::bad_expected_access("error() on an Expected holding a value");
    }
    std::optional<E> error_;
};

}  // namespace zeph

// Propagate an error out of a function returning Expected; yields the value otherwise.
// A statement expression (g++ and clang); not for coroutines, which need co_return.
#define ZEPH_TRY(expr)                                                                                     \
    __extension__({                                                                                        \
        auto zeph_try_result_ = (expr);                                                                    \
        if (!zeph_try_result_.has_value()) return ::zeph::Unexpected(std::move(zeph_try_result_).error()); \
        std::move(zeph_try_result_).value();                                                               \
    })

// The same in a coroutine: `ZEPH_CO_TRY(auto reply, co_await read_reply(connection));` declares
// `reply` as the value, or the coroutine returns the error. A statement, not an expression:
// g++ 12 fails to compile a co_await inside a statement expression.
#define ZEPH_CO_TRY(decl, ...)                                                                                                  \
    auto ZEPH_CO_TRY_NAME_(__LINE__) = (__VA_ARGS__);                                                                           \
    if (!ZEPH_CO_TRY_NAME_(__LINE__).has_value()) co_return ::zeph::Unexpected(std::move(ZEPH_CO_TRY_NAME_(__LINE__)).error()); \
    decl = std::move(ZEPH_CO_TRY_NAME_(__LINE__)).value()

// When only the error matters: `ZEPH_CO_CHECK(co_await write_message(connection, type, record));`
#define ZEPH_CO_CHECK(...)                                                    \
    do {                                                                      \
        if (auto zeph_co_check_ = (__VA_ARGS__); !zeph_co_check_.has_value()) \
            co_return ::zeph::Unexpected(std::move(zeph_co_check_).error());  \
    } while (false)

#define ZEPH_CO_TRY_NAME_(line) ZEPH_CO_TRY_JOIN_(zeph_co_try_, line)
#define ZEPH_CO_TRY_JOIN_(a, b) ZEPH_CO_TRY_JOIN2_(a, b)
#define ZEPH_CO_TRY_JOIN2_(a, b) a##b
