#include "support/error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace zeph {

std::string_view to_string(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::UnexpectedEof: return "unexpected end of file";
        case ErrorKind::InvalidData: return "invalid data";
        case ErrorKind::InvalidInput: return "invalid input parameter";
        case ErrorKind::WriteZero: return "write zero";
        case ErrorKind::TimedOut: return "timed out";
        case ErrorKind::NotFound: return "entity not found";
        case ErrorKind::PermissionDenied: return "permission denied";
        case ErrorKind::AlreadyExists: return "entity already exists";
        case ErrorKind::WouldBlock: return "operation would block";
        case ErrorKind::BrokenPipe: return "broken pipe";
        case ErrorKind::Interrupted: return "operation interrupted";
        case ErrorKind::Other: return "other error";
    }
    return "other error";
}

ErrorKind kind_from_os(int code) {
    switch (code) {
        case ENOENT:
        case ECONNREFUSED: return ErrorKind::NotFound;
        case EACCES:
        case EPERM: return ErrorKind::PermissionDenied;
        case EEXIST: return ErrorKind::AlreadyExists;
        case EAGAIN: return ErrorKind::WouldBlock;
        case EPIPE:
        case ECONNRESET: return ErrorKind::BrokenPipe;
        case ETIMEDOUT: return ErrorKind::TimedOut;
        case EINTR: return ErrorKind::Interrupted;
        case EINVAL: return ErrorKind::InvalidInput;
        default: return ErrorKind::Other;
    }
}

Error Error::from_os(int code) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* text = strerror_r(code, buf, sizeof buf);
    return Error(kind_from_os(code), fmt::format("{} (os error {})", text, code), code);
}

Error Error::from_os(int code, std::string_view context) {
    Error e = from_os(code);
    e.message = fmt::format("{}: {}", context, e.message);
    return e;
}

Error Error::from_errno() { return from_os(errno); }

Error Error::with_prefix(std::string_view prefix) const {
    Error e = *this;
    e.message = fmt::format("{}{}", prefix, message);
    return e;
}

}  // namespace zeph
