// The error value every module returns: a kind callers can test, a message
// users can read, and the operating system's code when there is one.
#pragma once

#include <string>
#include <string_view>

namespace zeph {

enum class ErrorKind {
    UnexpectedEof,  // "early eof": the peer closed before a whole unit arrived
    InvalidData,
    InvalidInput,
    WriteZero,  // "write zero": a write accepted nothing
    TimedOut,
    NotFound,
    PermissionDenied,
    AlreadyExists,
    WouldBlock,
    BrokenPipe,
    Interrupted,
    Other,
};

std::string_view to_string(ErrorKind kind);

struct Error {
    ErrorKind kind = ErrorKind::Other;
    std::string message;
    int os_code = 0;  // errno on Unix, the system error code on Windows; 0 when none

    Error() = default;
    Error(ErrorKind k, std::string msg, int code = 0) : kind(k), message(std::move(msg)), os_code(code) {}

    // "No such file or directory (os error 2)", with the kind derived from the code.
    static Error from_os(int code);
    // The same, with "<context>: " in front of the message.
    static Error from_os(int code, std::string_view context);
    static Error from_errno();

    // "<prefix><message>", for callers that name their operation ("ensure_daemon: ").
    Error with_prefix(std::string_view prefix) const;

    bool is(ErrorKind k) const { return kind == k; }
    const std::string& what() const { return message; }
};

ErrorKind kind_from_os(int code);

}  // namespace zeph
