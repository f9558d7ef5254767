#include "mux/pipe/pipe.h"

#include <mutex>

#include <fmt/format.h>

#include "platform/platform.h"

namespace zeph::mux {

std::string sanitize_user_name(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (out.size() == MAX_PIPE_USER_LEN) break;
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (keep) out.push_back(c);
    }
    return out;
}

std::string pipe_user_name(std::optional<std::string_view> account_name) {
    std::string name = sanitize_user_name(account_name.value_or("default"));
    return name.empty() ? std::string("default") : name;
}

std::string account_runtime_dir(std::uint32_t uid) { return fmt::format("/run/user/{}", uid); }

std::string socket_dir_for(std::optional<std::string_view> chosen_dir, bool runtime_dir_usable, std::uint32_t uid) {
    if (chosen_dir && !chosen_dir->empty() && chosen_dir->front() == '/') {
        std::string_view dir = *chosen_dir;
        while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
        return std::string(dir);
    }
    // Never $XDG_RUNTIME_DIR or $TMPDIR: cron, su and some logins set them otherwise or not at
    // all, and a process of the user that chose another place would start a second daemon.
    if (runtime_dir_usable) return account_runtime_dir(uid) + "/zeph-mux";
    return fmt::format("/tmp/zeph-mux-{}", uid);
}

std::string socket_dir() {
    const auto uid = platform::user_id();
    auto chosen = platform::env_var(SOCKET_DIR_VARIABLE);
    if (chosen && !chosen->empty() && chosen->front() == '/') return socket_dir_for(*chosen, false, uid);
    return socket_dir_for(std::nullopt, check_private_dir(account_runtime_dir(uid)).has_value(), uid);
}

namespace {

// The account database, not $USER: two processes of one user (under su, say) must meet. The
// account cannot change within a process, so the first name found is kept: a lookup that fails
// later (no descriptor left to read the database with) never moves the socket.
std::optional<std::string> account_name() {
    static std::mutex mutex;
    static std::optional<std::string> known;
    std::lock_guard lock(mutex);
    if (!known) known = platform::user_name();
    return known;
}

}  // namespace

std::string pipe_name() {
    auto account = account_name();
    return fmt::format("{}/zeph-mux-{}", socket_dir(),
                       pipe_user_name(account ? std::optional<std::string_view>(*account) : std::nullopt));
}

std::string server_pipe_name() { return pipe_name(); }

std::string pipe_lock_name() { return pipe_name() + ".lock"; }

}  // namespace zeph::mux
