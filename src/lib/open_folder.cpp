#include "lib/open_folder.h"

#include <chrono>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "support/utf8.h"

namespace zeph::desktop {
namespace {

namespace fs = std::filesystem;

std::string handoff_user() {
    for (const char* name : {"USERNAME", "USER"})
        if (auto value = platform::env_var(name); value && !value->empty() && is_valid_utf8(*value)) return *value;
    return platform::user_name().value_or("default");
}

// The file's bytes when it is a regular file of ours and small enough; the descriptor never
// follows a symlink and never waits on a pipe put in its place.
std::optional<std::string> read_own_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> text;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        std::size_t(st.st_size) <= kOpenFolderMaxBytes) {
        std::string bytes(kOpenFolderMaxBytes + 1, '\0');
        std::size_t got = 0;
        for (;;) {
            ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0) text = bytes.substr(0, got);
                break;
            }
            got += std::size_t(n);
            if (got > kOpenFolderMaxBytes) break;  // grew while read: not ours to take
        }
    }
    ::close(fd);
    return text;
}

}  // namespace

fs::path open_folder_handoff_path() {
    fs::path folder = platform::temp_dir();
    if (auto runtime = platform::env_var("XDG_RUNTIME_DIR"); runtime && fs::path(*runtime).is_absolute()) folder = *runtime;
    return folder / ("zephforge-open-folder-" + handoff_user());
}

std::optional<std::string> take_open_folder_request(const fs::path& path) {
    auto text = read_own_file(path);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    std::error_code ignored;
    fs::remove(path, ignored);
    std::string folder(trim_unicode_space(*text));
    if (folder.empty() || !fs::is_directory(folder, ignored)) return std::nullopt;
    return folder;
}

void start_open_folder_watcher(framework::App& app) {
    std::thread([events = app.shared_events()] {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        fs::path path = open_folder_handoff_path();
        for (;;) {
            if (auto folder = take_open_folder_request(path)) events->emit(kOpenFolderEvent, framework::Json(*folder));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }).detach();
}

}  // namespace zeph::desktop
