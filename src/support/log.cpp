#include "support/log.h"

#include <cerrno>
#include <string>

#include <unistd.h>

namespace zeph {
namespace {

void write_line(int fd, std::string_view line) {
    std::string buf;
    buf.reserve(line.size() + 1);
    buf.append(line);
    buf.push_back('\n');
    const char* p = buf.data();
    size_t left = buf.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a closed or full stream loses the line, never the program
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

void log_out(std::string_view line) { write_line(STDOUT_FILENO, line); }
void log_err(std::string_view line) { write_line(STDERR_FILENO, line); }

}  // namespace zeph
