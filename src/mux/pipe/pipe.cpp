#include "mux/pipe/pipe.h"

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

std::string socket_dir_for(std::optional<std::string_view> runtime_dir, std::uint32_t uid) {
    if (runtime_dir && !runtime_dir->empty() && runtime_dir->front() == '/') {
        std::string_view base = *runtime_dir;
        while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
        return fmt::format("{}/zeph-mux", base == "/" ? "" : base);
    }
    // Not the temporary folder of the environment, which can differ between two processes
    // of one user and so must not choose the meeting place.
    return fmt::format("/tmp/zeph-mux-{}", uid);
}

std::string socket_dir() {
    auto runtime = platform::env_var("XDG_RUNTIME_DIR");
    return socket_dir_for(runtime ? std::optional<std::string_view>(*runtime) : std::nullopt, platform::user_id());
}

std::string pipe_name() {
    // The account database, not $USER: two processes of one user (under su, say) must meet.
    auto account = platform::user_name();
    return fmt::format("{}/zeph-mux-{}", socket_dir(),
                       pipe_user_name(account ? std::optional<std::string_view>(*account) : std::nullopt));
}

std::string server_pipe_name() { return pipe_name(); }

std::string pipe_lock_name() { return pipe_name() + ".lock"; }

}  // namespace zeph::mux
