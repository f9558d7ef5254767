// A named pipe at a path where a file is expected. release() lets a reader that waits on it go
// (a writer opens and closes it), so a test of code that must not wait never hangs itself.
#pragma once

#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zeph::test {

class Fifo {
public:
    explicit Fifo(std::filesystem::path path) : path_(std::move(path)) { ok_ = ::mkfifo(path_.c_str(), 0600) == 0; }
    ~Fifo() { release(); }
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;

    bool ok() const { return ok_; }
    // Fails (and does nothing) when nobody has it open for reading.
    void release() const {
        int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }

private:
    std::filesystem::path path_;
    bool ok_ = false;
};

}  // namespace zeph::test
