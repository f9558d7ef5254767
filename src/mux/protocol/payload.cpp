#include "mux/protocol/payload.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <iterator>
#include <limits>
#include <memory>
#include <set>
#include <tuple>
#include <type_traits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace zeph::mux {
namespace {

// ---------------------------------------------------------------------------------------
// One table per record drives both the writer and the reader.

enum class Form {
    Required,   // must be present and not null; always written
    NullForm,   // optional; written as null when empty
    LeftOut,    // optional; not written when empty
    Defaulted,  // optional, the type's default when absent or null; always written
};

template <class T, class M>
struct Field {
    std::string_view key;
    M T::*member;
    Form form;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member, Form form = Form::Required) {
    return {key, member, form};
}

template <class T>
struct Schema;

template <>
struct Schema<HelloPayload> {
    static constexpr std::string_view name = "HelloPayload";
    static constexpr auto fields = std::make_tuple(field("protocol_version", &HelloPayload::protocol_version),
                                                   field("client", &HelloPayload::client));
};

template <>
struct Schema<CreatePayload> {
    static constexpr std::string_view name = "CreatePayload";
    static constexpr auto fields = std::make_tuple(
        field("name", &CreatePayload::name), field("cwd", &CreatePayload::cwd, Form::NullForm),
        field("rows", &CreatePayload::rows), field("cols", &CreatePayload::cols), field("attach", &CreatePayload::attach),
        field("title", &CreatePayload::title, Form::LeftOut), field("tool_id", &CreatePayload::tool_id, Form::LeftOut),
        field("origin", &CreatePayload::origin, Form::LeftOut), field("platform", &CreatePayload::platform, Form::LeftOut),
        field("auto_approve", &CreatePayload::auto_approve, Form::Defaulted));
};

template <>
struct Schema<AttachPayload> {
    static constexpr std::string_view name = "AttachPayload";
    static constexpr auto fields = std::make_tuple(field("name", &AttachPayload::name), field("rows", &AttachPayload::rows),
                                                   field("cols", &AttachPayload::cols));
};

template <>
struct Schema<KillPayload> {
    static constexpr std::string_view name = "KillPayload";
    static constexpr auto fields = std::make_tuple(field("name", &KillPayload::name));
};

template <>
struct Schema<ResizePayload> {
    static constexpr std::string_view name = "ResizePayload";
    static constexpr auto fields = std::make_tuple(field("rows", &ResizePayload::rows), field("cols", &ResizePayload::cols));
};

template <>
struct Schema<UpdatePayload> {
    static constexpr std::string_view name = "UpdatePayload";
    static constexpr auto fields = std::make_tuple(field("name", &UpdatePayload::name),
                                                   field("title", &UpdatePayload::title, Form::LeftOut),
                                                   field("tool_id", &UpdatePayload::tool_id, Form::LeftOut));
};

template <>
struct Schema<ErrPayload> {
    static constexpr std::string_view name = "ErrPayload";
    static constexpr auto fields = std::make_tuple(field("msg", &ErrPayload::msg));
};

template <>
struct Schema<ListEntry> {
    static constexpr std::string_view name = "ListEntry";
    static constexpr auto fields = std::make_tuple(
        field("name", &ListEntry::name), field("cwd", &ListEntry::cwd, Form::NullForm),
        field("created_at", &ListEntry::created_at), field("last_updated", &ListEntry::last_updated),
        field("attached", &ListEntry::attached), field("live", &ListEntry::live),
        field("title", &ListEntry::title, Form::LeftOut), field("tool_id", &ListEntry::tool_id, Form::LeftOut),
        field("origin", &ListEntry::origin, Form::LeftOut), field("platform", &ListEntry::platform, Form::LeftOut));
};

template <>
struct Schema<ListResultPayload> {
    static constexpr std::string_view name = "ListResultPayload";
    static constexpr auto fields = std::make_tuple(field("sessions", &ListResultPayload::sessions));
};

template <>
struct Schema<ExitPayload> {
    static constexpr std::string_view name = "ExitPayload";
    static constexpr auto fields = std::make_tuple(field("code", &ExitPayload::code, Form::NullForm),
                                                   field("reason", &ExitPayload::reason));
};

template <class T>
constexpr std::size_t field_count = std::tuple_size_v<std::remove_const_t<decltype(Schema<T>::fields)>>;

// Calls f(field) for the field at a run-time index.
template <class T, class F>
void with_field(std::size_t index, F&& f) {
    std::apply(
        [&](const auto&... fields) {
            std::size_t i = 0;
            ((i++ == index ? (f(fields), 0) : 0), ...);
        },
        Schema<T>::fields);
}

template <class>
struct is_optional : std::false_type {};
template <class X>
struct is_optional<std::optional<X>> : std::true_type {};
template <class>
struct is_vector : std::false_type {};
template <class X>
struct is_vector<std::vector<X>> : std::true_type {};

// ---------------------------------------------------------------------------------------
// Writing: the record as an ordered JSON value; nlohmann's dump gives both forms and the
// escaping rules (\b \f \n \r \t, other controls as lower-case \u00XX, UTF-8 as is).

using ordered_json = nlohmann::ordered_json;

template <class T>
ordered_json to_json_value(const T& record);

template <class M>
ordered_json value_to_json(const M& value) {
    if constexpr (is_vector<M>::value) {
        ordered_json array = ordered_json::array();
        for (const auto& element : value) array.push_back(to_json_value(element));
        return array;
    } else {
        return ordered_json(value);
    }
}

template <class T>
ordered_json to_json_value(const T& record) {
    ordered_json object = ordered_json::object();
    std::apply(
        [&](const auto&... fields) {
            auto put = [&](const auto& f) {
                const auto& value = record.*(f.member);
                using M = std::remove_cvref_t<decltype(value)>;
                if constexpr (is_optional<M>::value) {
                    if (value) object[std::string(f.key)] = value_to_json(*value);
                    else if (f.form == Form::NullForm)
                        object[std::string(f.key)] = nullptr;
                } else {
                    object[std::string(f.key)] = value_to_json(value);
                }
            };
            (put(fields), ...);
        },
        Schema<T>::fields);
    return object;
}

std::string strip_exception_id(std::string_view what) {
    // "[json.exception.type_error.316] invalid UTF-8 byte ..." -> "invalid UTF-8 byte ..."
    if (!what.empty() && what.front() == '[') {
        if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return std::string(what);
}

Expected<std::string> dump(const ordered_json& value, int indent) {
    try {
        return value.dump(indent);
    } catch (const nlohmann::json::exception& e) {
        return fail(ErrorKind::InvalidInput, strip_exception_id(e.what()));
    }
}

// ---------------------------------------------------------------------------------------
// Reading: nlohmann's SAX parser (strict about the JSON itself: syntax, UTF-8, trailing
// characters) drives a stack of scopes that know the expected record, so that nothing but
// the record's own fields is kept and every rule of the record is checked as the value is
// read.

using json = nlohmann::json;

// A scalar value as the parser gave it; `text` is a float's literal or a string.
struct Scalar {
    enum class Kind { Null, Bool, Unsigned, Signed, Float, String } kind = Kind::Null;
    bool boolean = false;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    std::string* text = nullptr;
};

// The unexpected value, as the messages name it.
std::string describe(const Scalar& s) {
    switch (s.kind) {
        case Scalar::Kind::Null: return "null";
        case Scalar::Kind::Bool: return fmt::format("boolean `{}`", s.boolean);
        case Scalar::Kind::Unsigned: return fmt::format("integer `{}`", s.u);
        case Scalar::Kind::Signed: return fmt::format("integer `{}`", s.i);
        case Scalar::Kind::Float: return fmt::format("floating point `{}`", *s.text);
        case Scalar::Kind::String: return fmt::format("string \"{}\"", *s.text);
    }
    return "value";
}

// A float literal without '.', 'e' or 'E' is an integer too large for 64 bits.
bool is_big_integer(const Scalar& s) {
    return s.kind == Scalar::Kind::Float && s.text->find_first_of(".eE") == std::string::npos;
}

template <class I>
constexpr std::string_view integer_name() {
    if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<I, std::uint32_t>)
        return "u32";
    else if constexpr (std::is_same_v<I, std::int32_t>)
        return "i32";
    else
        return "i64";
}

template <class M>
std::string expected_name() {
    if constexpr (is_optional<M>::value) return expected_name<typename M::value_type>();
    else if constexpr (std::is_same_v<M, std::string>)
        return "a string";
    else if constexpr (std::is_same_v<M, bool>)
        return "a boolean";
    else if constexpr (std::is_integral_v<M>)
        return std::string(integer_name<M>());
    else if constexpr (is_vector<M>::value)
        return "a sequence";
    else
        return "a value";
}

using Problem = std::optional<std::string>;

Problem invalid_type(const Scalar& s, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(s), expected);
}

Problem assign(std::string& out, Scalar& s) {
    if (s.kind != Scalar::Kind::String) return invalid_type(s, "a string");
    out = std::move(*s.text);
    return std::nullopt;
}

Problem assign(bool& out, Scalar& s) {
    if (s.kind != Scalar::Kind::Bool) return invalid_type(s, "a boolean");
    out = s.boolean;
    return std::nullopt;
}

template <class I>
requires std::is_integral_v<I> Problem assign(I& out, Scalar& s) {
    using limits = std::numeric_limits<I>;
    auto out_of_range = [&] { return fmt::format("invalid value: {}, expected {}", describe(s), integer_name<I>()); };
    if (s.kind == Scalar::Kind::Unsigned) {
        if (s.u > static_cast<std::uint64_t>(limits::max())) return out_of_range();
        out = static_cast<I>(s.u);
        return std::nullopt;
    }
    if (s.kind == Scalar::Kind::Signed) {
        if (s.i < static_cast<std::int64_t>(limits::min()) ||
            (s.i >= 0 && static_cast<std::uint64_t>(s.i) > static_cast<std::uint64_t>(limits::max())))
            return out_of_range();
        out = static_cast<I>(s.i);
        return std::nullopt;
    }
    if (is_big_integer(s)) return fmt::format("invalid value: integer `{}`, expected {}", *s.text, integer_name<I>());
    return invalid_type(s, integer_name<I>());
}

template <class X>
Problem assign(std::optional<X>& out, Scalar& s) {
    if (s.kind == Scalar::Kind::Null) {
        out.reset();
        return std::nullopt;
    }
    X value{};
    if (auto p = assign(value, s)) return p;
    out = std::move(value);
    return std::nullopt;
}

template <class X>
Problem assign(std::vector<X>&, Scalar& s) {
    return invalid_type(s, "a sequence");
}

// Messages go back to the peer in an error reply and into log lines: one line of valid
// UTF-8, with other bytes as \xNN.
std::string one_line(std::string_view text, bool ascii_only) {
    std::string out;
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f || (ascii_only && b >= 0x80)) out += fmt::format("\\x{:02x}", b);
        else
            out.push_back(c);
    }
    return out;
}

class Reader;

// One open JSON container, or the top.
class Scope {
public:
    virtual ~Scope() = default;
    virtual Problem on_key(std::string& key) = 0;
    virtual Problem on_scalar(Scalar& value) = 0;
    // A container starts as a value inside this scope.
    virtual Problem on_open(bool is_object, Reader& reader) = 0;
    // This scope's own container ends.
    virtual Problem on_close() = 0;
};

class Reader {
public:
    explicit Reader(const char* const* cursor, const char* begin) : cursor_(cursor), begin_(begin) {}

    template <class T>
    void expect_root(T& out);

    void push(std::unique_ptr<Scope> scope) { scopes_.push_back(std::move(scope)); }
    void skip_value() { skip_depth_ = 1; }

    // The SAX interface.
    bool null() {
        Scalar s;
        return scalar(s);
    }
    bool boolean(bool b) {
        Scalar s{Scalar::Kind::Bool, b};
        return scalar(s);
    }
    bool number_integer(json::number_integer_t v) {
        Scalar s{Scalar::Kind::Signed};
        s.i = v;
        return scalar(s);
    }
    bool number_unsigned(json::number_unsigned_t v) {
        Scalar s{Scalar::Kind::Unsigned};
        s.u = v;
        return scalar(s);
    }
    bool number_float(json::number_float_t, const json::string_t& literal) {
        std::string text = literal;
        Scalar s{Scalar::Kind::Float};
        s.text = &text;
        return scalar(s);
    }
    bool string(json::string_t& v) {
        Scalar s{Scalar::Kind::String};
        s.text = &v;
        return scalar(s);
    }
    bool binary(json::binary_t&) { return problem("invalid type: binary"); }
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(json::string_t& k) {
        if (skip_depth_ > 0) return true;
        return check(scopes_.back()->on_key(k));
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        // The parser quotes what it last read, which can be any bytes.
        message_ = one_line(strip_exception_id(e.what()), /*ascii_only=*/true);
        return false;
    }

    const std::string& message() const { return message_; }

private:
    bool scalar(Scalar& s) {
        if (skip_depth_ > 0) return true;
        return check(scopes_.back()->on_scalar(s));
    }
    bool open(bool is_object) {
        if (skip_depth_ > 0) {
            ++skip_depth_;
            return true;
        }
        return check(scopes_.back()->on_open(is_object, *this));
    }
    bool close() {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        auto p = scopes_.back()->on_close();
        scopes_.pop_back();
        return check(std::move(p));
    }
    bool check(Problem p) { return p ? problem(*p) : true; }
    bool problem(std::string_view what) {
        // Where the reader stands: just past the token that showed the problem.
        const char* here = *cursor_;
        std::size_t line = 1, column = 0;
        for (const char* c = begin_; c < here; ++c) {
            if (*c == '\n') {
                ++line;
                column = 0;
            } else {
                ++column;
            }
        }
        message_ = one_line(fmt::format("{} at line {}, column {}", what, line, column), /*ascii_only=*/false);
        return false;
    }

    const char* const* cursor_;
    const char* begin_;
    std::vector<std::unique_ptr<Scope>> scopes_;
    int skip_depth_ = 0;
    std::string message_;
};

template <class T>
class RecordScope final : public Scope {
public:
    explicit RecordScope(T& out) : out_(out) {}

    Problem on_key(std::string& key) override {
        static constexpr auto keys = std::apply(
            [](const auto&... f) { return std::array<std::string_view, field_count<T>>{f.key...}; }, Schema<T>::fields);
        auto it = std::find(keys.begin(), keys.end(), key);
        bool repeated;
        if (it != keys.end()) {
            current_ = static_cast<std::size_t>(it - keys.begin());
            repeated = seen_.test(current_);
            seen_.set(current_);
        } else {
            current_ = UNKNOWN;
            repeated = !unknown_seen_.insert(key).second;
        }
        if (repeated) return fmt::format("duplicate field `{}`", key);
        return std::nullopt;
    }

    Problem on_scalar(Scalar& value) override {
        if (current_ == UNKNOWN) return std::nullopt;
        Problem p;
        with_field<T>(current_, [&](const auto& f) {
            auto& member = out_.*(f.member);
            if (f.form == Form::Defaulted && value.kind == Scalar::Kind::Null) {
                member = {};
            } else if (f.form == Form::Required && value.kind == Scalar::Kind::Null) {
                p = invalid_type(value, expected_name<std::remove_cvref_t<decltype(member)>>());
            } else {
                p = assign(member, value);
            }
        });
        return p;
    }

    Problem on_open(bool is_object, Reader& reader) override;

    Problem on_close() override {
        Problem p;
        std::size_t i = 0;
        std::apply(
            [&](const auto&... f) {
                auto check = [&](const auto& one) {
                    if (!p && one.form == Form::Required && !seen_.test(i)) p = fmt::format("missing field `{}`", one.key);
                    ++i;
                };
                (check(f), ...);
            },
            Schema<T>::fields);
        return p;
    }

private:
    static constexpr std::size_t UNKNOWN = static_cast<std::size_t>(-1);
    T& out_;
    std::size_t current_ = UNKNOWN;
    std::bitset<field_count<T>> seen_;
    std::set<std::string, std::less<>> unknown_seen_;
};

template <class E>
class ArrayScope final : public Scope {
public:
    explicit ArrayScope(std::vector<E>& out) : out_(out) {}
    Problem on_key(std::string&) override { return "unexpected key"; }
    Problem on_scalar(Scalar& value) override { return invalid_type(value, expected_struct()); }
    Problem on_open(bool is_object, Reader& reader) override {
        if (!is_object) return fmt::format("invalid type: sequence, expected {}", expected_struct());
        reader.push(std::make_unique<RecordScope<E>>(out_.emplace_back()));
        return std::nullopt;
    }
    Problem on_close() override { return std::nullopt; }

private:
    static std::string expected_struct() { return fmt::format("struct {}", Schema<E>::name); }
    std::vector<E>& out_;
};

template <class T>
Problem RecordScope<T>::on_open(bool is_object, Reader& reader) {
    if (current_ == UNKNOWN) {
        reader.skip_value();
        return std::nullopt;
    }
    Problem p;
    with_field<T>(current_, [&](const auto& f) {
        auto& member = out_.*(f.member);
        using M = std::remove_cvref_t<decltype(member)>;
        if constexpr (is_vector<M>::value) {
            if (!is_object) {
                reader.push(std::make_unique<ArrayScope<typename M::value_type>>(member));
                return;
            }
        }
        p = fmt::format("invalid type: {}, expected {}", is_object ? "map" : "sequence", expected_name<M>());
    });
    return p;
}

// The top: exactly one object, the record itself.
template <class T>
class RootScope final : public Scope {
public:
    explicit RootScope(T& out) : out_(out) {}
    Problem on_key(std::string&) override { return "unexpected key"; }
    Problem on_scalar(Scalar& value) override { return invalid_type(value, expected_struct()); }
    Problem on_open(bool is_object, Reader& reader) override {
        if (!is_object) return fmt::format("invalid type: sequence, expected {}", expected_struct());
        reader.push(std::make_unique<RecordScope<T>>(out_));
        return std::nullopt;
    }
    Problem on_close() override { return std::nullopt; }

private:
    static std::string expected_struct() { return fmt::format("struct {}", Schema<T>::name); }
    T& out_;
};

template <class T>
void Reader::expect_root(T& out) {
    scopes_.push_back(std::make_unique<RootScope<T>>(out));
}

// Walks the payload for the parser and leaves its position where the reader can see it.
class TrackedIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackedIterator(const char* at, const char** cursor) : at_(at), cursor_(cursor) {}
    reference operator*() const { return *at_; }
    TrackedIterator& operator++() {
        *cursor_ = ++at_;
        return *this;
    }
    TrackedIterator operator++(int) {
        TrackedIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const TrackedIterator& other) const { return at_ == other.at_; }

private:
    const char* at_;
    const char** cursor_;
};

}  // namespace

template <class T>
Expected<std::string> encode_payload(const T& record) {
    return dump(to_json_value(record), -1);
}

Expected<std::string> encode_payload_pretty(const ListResultPayload& list) { return dump(to_json_value(list), 2); }

template <class T>
Expected<T> decode_payload(std::string_view payload) {
    T out{};
    const char* cursor = payload.data();
    Reader reader(&cursor, payload.data());
    reader.expect_root(out);
    TrackedIterator first(payload.data(), &cursor), last(payload.data() + payload.size(), &cursor);
    if (!json::sax_parse(first, last, &reader, json::input_format_t::json, /*strict=*/true))
        return fail(ErrorKind::InvalidData, reader.message());
    // The parser takes a NUL byte for the end of its input, so what follows one went unread. A
    // NUL inside a string is refused by the parser; any left here trails the value.
    if (auto nul = payload.find('\0'); nul != std::string_view::npos) {
        const auto before = payload.substr(0, nul);
        const auto line_start = before.rfind('\n');
        const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
        const std::size_t column = nul - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
        return fail(ErrorKind::InvalidData,
                    fmt::format("parse error at line {}, column {}: syntax error while parsing value - unexpected NUL "
                                "byte; expected end of input",
                                line, column));
    }
    return out;
}

#define ZEPH_PAYLOAD_RECORD(T)                                  \
    template Expected<std::string> encode_payload<T>(const T&); \
    template Expected<T> decode_payload<T>(std::string_view);

ZEPH_PAYLOAD_RECORD(HelloPayload)
ZEPH_PAYLOAD_RECORD(CreatePayload)
ZEPH_PAYLOAD_RECORD(AttachPayload)
ZEPH_PAYLOAD_RECORD(KillPayload)
ZEPH_PAYLOAD_RECORD(ResizePayload)
ZEPH_PAYLOAD_RECORD(UpdatePayload)
ZEPH_PAYLOAD_RECORD(ErrPayload)
ZEPH_PAYLOAD_RECORD(ListEntry)
ZEPH_PAYLOAD_RECORD(ListResultPayload)
ZEPH_PAYLOAD_RECORD(ExitPayload)

#undef ZEPH_PAYLOAD_RECORD

std::string no_session_message(std::string_view name) { return "no session '" + std::string(name) + "'"; }

}  // namespace zeph::mux
