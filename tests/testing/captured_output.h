// What this process writes to one of its standard streams while the object lives, kept in a
// temporary file instead of shown.
#pragma once

#include <cstdio>
#include <string>

#include <unistd.h>

namespace zeph::test {

class CapturedOutput {
public:
    explicit CapturedOutput(int fd) : fd_(fd) {
        std::fflush(nullptr);
        file_ = std::tmpfile();
        saved_ = ::dup(fd_);
        if (file_ && saved_ >= 0) ::dup2(::fileno(file_), fd_);
    }
    ~CapturedOutput() {
        std::fflush(nullptr);
        if (saved_ >= 0) {
            ::dup2(saved_, fd_);
            ::close(saved_);
        }
        if (file_) std::fclose(file_);
    }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    // Everything written so far.
    std::string text() const {
        std::fflush(nullptr);
        std::string out;
        if (!file_) return out;
        char buf[4096];
        for (off_t at = 0;;) {
            ssize_t n = ::pread(::fileno(file_), buf, sizeof buf, at);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
            at += n;
        }
        return out;
    }

private:
    int fd_;
    int saved_ = -1;
    std::FILE* file_ = nullptr;
};

}  // namespace zeph::test
