// The JSON records carried by the control frames, how they are written (compact on the wire,
// pretty for the JSON listing) and how they are read. Reading is strict: required keys,
// no duplicates, exact integer widths, null only where a field is optional; unknown keys are
// skipped whatever their value.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/expected.h"

namespace zeph::mux {

inline constexpr std::uint32_t PROTOCOL_VERSION = 2;
// Client names of the hello. Nobody compares them; they say who is talking.
inline constexpr std::string_view CLI_CLIENT_NAME = "zeph-mux-cli";
inline constexpr std::string_view DESKTOP_CLIENT_NAME = "zephforge-desktop";
inline constexpr std::string_view DAEMON_CLIENT_NAME = "zeph-mux-daemon/" ZEPH_VERSION;

// Records have constructors so that they are never brace-initialised aggregates inside a
// co_await expression, which g++ 12 miscompiles.

struct HelloPayload {
    std::uint32_t protocol_version = PROTOCOL_VERSION;
    std::string client;

    HelloPayload() = default;
    HelloPayload(std::uint32_t version, std::string client_name) : protocol_version(version), client(std::move(client_name)) {}
    explicit HelloPayload(std::string_view client_name) : client(client_name) {}
    bool operator==(const HelloPayload&) const = default;
};

struct CreatePayload {
    std::string name;
    std::optional<std::string> cwd;
    std::uint16_t rows = 0;
    std::uint16_t cols = 0;
    bool attach = false;
    std::optional<std::string> title;
    std::optional<std::string> tool_id;
    std::optional<std::string> origin;
    std::optional<std::string> platform;
    bool auto_approve = false;

    CreatePayload() = default;
    CreatePayload(std::string session_name, std::optional<std::string> working_dir, std::uint16_t rows_, std::uint16_t cols_,
                  bool attach_)
        : name(std::move(session_name)), cwd(std::move(working_dir)), rows(rows_), cols(cols_), attach(attach_) {}
    bool operator==(const CreatePayload&) const = default;
};

struct AttachPayload {
    std::string name;
    std::uint16_t rows = 0;
    std::uint16_t cols = 0;

    AttachPayload() = default;
    AttachPayload(std::string session_name, std::uint16_t rows_, std::uint16_t cols_)
        : name(std::move(session_name)), rows(rows_), cols(cols_) {}
    bool operator==(const AttachPayload&) const = default;
};

struct KillPayload {
    std::string name;

    KillPayload() = default;
    explicit KillPayload(std::string session_name) : name(std::move(session_name)) {}
    bool operator==(const KillPayload&) const = default;
};

struct ResizePayload {
    std::uint16_t rows = 0;
    std::uint16_t cols = 0;

    ResizePayload() = default;
    ResizePayload(std::uint16_t rows_, std::uint16_t cols_) : rows(rows_), cols(cols_) {}
    bool operator==(const ResizePayload&) const = default;
};

// An absent title or tool id leaves the session's value as it is.
struct UpdatePayload {
    std::string name;
    std::optional<std::string> title;
    std::optional<std::string> tool_id;

    UpdatePayload() = default;
    UpdatePayload(std::string session_name, std::optional<std::string> title_, std::optional<std::string> tool_id_)
        : name(std::move(session_name)), title(std::move(title_)), tool_id(std::move(tool_id_)) {}
    bool operator==(const UpdatePayload&) const = default;
};

struct ErrPayload {
    std::string msg;

    ErrPayload() = default;
    explicit ErrPayload(std::string message) : msg(std::move(message)) {}
    bool operator==(const ErrPayload&) const = default;
};

// One session of the list reply. Times are Unix seconds.
struct ListEntry {
    std::string name;
    std::optional<std::string> cwd;
    std::int64_t created_at = 0;
    std::int64_t last_updated = 0;
    bool attached = false;
    bool live = false;
    std::optional<std::string> title;
    std::optional<std::string> tool_id;
    std::optional<std::string> origin;
    std::optional<std::string> platform;

    ListEntry() = default;
    ListEntry(std::string session_name, std::optional<std::string> working_dir, std::int64_t created, std::int64_t updated,
              bool attached_, bool live_)
        : name(std::move(session_name)),
          cwd(std::move(working_dir)),
          created_at(created),
          last_updated(updated),
          attached(attached_),
          live(live_) {}
    bool operator==(const ListEntry&) const = default;
};

struct ListResultPayload {
    std::vector<ListEntry> sessions;

    ListResultPayload() = default;
    explicit ListResultPayload(std::vector<ListEntry> entries) : sessions(std::move(entries)) {}
    bool operator==(const ListResultPayload&) const = default;
};

// The daemon's refusal of an attach to a name it neither runs nor stores; the desktop ends
// the tab on it rather than retrying.
std::string no_session_message(std::string_view name);

inline constexpr std::string_view EXIT_REASON_EXITED = "session_exited";
inline constexpr std::string_view EXIT_REASON_ENDED = "session_ended";

// The session-exited notice. The daemon always sends no code.
struct ExitPayload {
    std::optional<std::int32_t> code;
    std::string reason;

    ExitPayload() = default;
    explicit ExitPayload(std::string_view reason_) : reason(reason_) {}
    bool operator==(const ExitPayload&) const = default;
};

// The record as compact JSON (no white space, keys in declaration order). Fails with
// `InvalidInput` only when a string is not valid UTF-8.
template <class T>
Expected<std::string> encode_payload(const T& record);

// The list in the pretty form that `ls --format json` prints: two spaces per level, one key
// per line, no line end after the closing brace.
Expected<std::string> encode_payload_pretty(const ListResultPayload& list);

// Reads a record from a frame's payload. Any failure is `InvalidData` with a message that
// names the problem and its line and column.
template <class T>
Expected<T> decode_payload(std::string_view payload);

template <class T>
Expected<T> decode_payload(std::span<const std::uint8_t> payload) {
    return decode_payload<T>(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

}  // namespace zeph::mux
