// What the processes of this test's home are doing, for a failure that looks like a hang.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/wait.h"

namespace zeph::test {

// The process at /proc/<pid> runs with this test's HOME: other runs may share the machine.
inline bool of_this_home(const std::filesystem::path& process) {
    const std::string home = std::string("HOME=") + std::getenv("HOME") + '\0';
    return ('\0' + proc_text(process / "environ")).find('\0' + home) != std::string::npos;
}

// The processes of this test's home whose short name (/proc comm) is one of `names`.
inline std::vector<std::filesystem::path> own_processes_named(const std::vector<std::string>& names) {
    return processes_where([&](const std::filesystem::path& process) {
        std::string comm = proc_text(process / "comm");
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        return std::find(names.begin(), names.end(), comm) != names.end() && of_this_home(process);
    });
}

// Where each thread of each such process waits, read from /proc: its name, state, kernel wait
// channel and system call (number first). Nothing is stopped or attached to, so the program
// goes on as it was for the cases after.
inline std::string own_process_threads(const std::vector<std::string>& names) {
    auto line = [](const std::filesystem::path& file) {
        std::string text = proc_text(file);
        if (const auto end = text.find('\n'); end != std::string::npos) text.resize(end);
        return text;
    };
    std::string text;
    for (const auto& process : own_processes_named(names)) {
        text += "--- " + process.filename().string() + " " + line(process / "comm") + "\n";
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator(process / "task", ec)) {
            std::string state = proc_text(task.path() / "status");
            const auto at = state.find("State:\t");
            state = at == std::string::npos ? "?" : state.substr(at + 7, state.find('\n', at) - at - 7);
            text += "  " + task.path().filename().string() + " " + line(task.path() / "comm") + " [" + state +
                    "] wchan=" + line(task.path() / "wchan") + " syscall=" + line(task.path() / "syscall") + "\n";
        }
    }
    return text;
}

}  // namespace zeph::test
