// What the processes of this test's home are doing, for a failure that looks like a hang.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/processes.h"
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

// Every thread's stack of each such process, from gdb when the machine has it.
inline std::string own_process_stacks(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& process : own_processes_named(names)) {
        const std::string pid = process.filename().string();
        text += "--- threads of " + pid + " (" + proc_text(process / "comm") + ")";
        auto ran = platform::run_capture(
            {"gdb", {"-p", pid, "-batch", "-nx", "-ex", "thread apply all bt 30"}, std::nullopt, std::nullopt}, {},
            std::chrono::milliseconds(60'000));
        text += ran ? ran->out : "  (no gdb: " + ran.error().message + ")\n";
    }
    return text;
}

}  // namespace zeph::test
