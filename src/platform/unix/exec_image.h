// How the Unix implementation starts programs: argv and envp built before fork, so the
// child only calls async-signal-safe functions.
#pragma once

#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/platform.h"

extern char** environ;

namespace zeph::platform::detail {

struct ExecImage {
    std::string program;
    std::vector<std::string> storage_args;
    std::vector<std::string> storage_env;
    std::vector<char*> argv;
    std::vector<char*> envp;
    bool inherit_env = true;

    char* const* env_ptr() { return inherit_env ? environ : envp.data(); }
};

inline Expected<ExecImage> prepare(const ProcessSpec& spec) {
    ExecImage img;
    auto found = find_program(spec.program.string());
    if (!found) return fail(ErrorKind::NotFound, "program not found: " + spec.program.string(), ENOENT);
    img.program = found->string();
    img.storage_args.push_back(spec.program.string());
    img.storage_args.insert(img.storage_args.end(), spec.args.begin(), spec.args.end());
    for (auto& a : img.storage_args) img.argv.push_back(a.data());
    img.argv.push_back(nullptr);
    if (spec.env) {
        img.inherit_env = false;
        img.storage_env = *spec.env;
        for (auto& e : img.storage_env) img.envp.push_back(e.data());
        img.envp.push_back(nullptr);
    }
    return img;
}

// A descriptor moved above the standard three, so dup2 onto 0..2 never clobbers it.
inline int move_above_stdio(int fd) {
    if (fd > 2) return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

}  // namespace zeph::platform::detail
