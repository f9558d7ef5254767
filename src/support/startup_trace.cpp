#include "support/startup_trace.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace zeph::startup_trace {
namespace {

using Clock = std::chrono::steady_clock;

struct Trace {
    std::mutex mutex;
    std::set<std::string, std::less<>> seen;
    std::vector<std::string> pending;  // lines made before there was a writer
    std::function<void(std::string_view)> write;
    Clock::time_point first = Clock::now();
};

Trace& trace() {
    static Trace t;
    return t;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

void mark(std::string_view stage) { mark(stage, Clock::now()); }

void mark(std::string_view stage, Clock::time_point at) {
    Trace& t = trace();
    std::function<void(std::string_view)> write;
    std::string line;
    {
        std::lock_guard lock(t.mutex);
        if (!t.seen.emplace(stage).second) return;
        line = fmt::format("[startup] {}: {:.3f} s after process start (monotonic {:.6f} s)", stage,
                           seconds(std::max(at, t.first) - t.first), seconds(at.time_since_epoch()));
        if (!t.write) return t.pending.push_back(std::move(line));
        write = t.write;
    }
    write(line);
}

void set_writer(std::function<void(std::string_view line)> write) {
    Trace& t = trace();
    std::vector<std::string> pending;
    {
        std::lock_guard lock(t.mutex);
        t.write = write;
        pending = std::exchange(t.pending, {});
    }
    for (auto& line : pending) write(line);
}

}  // namespace zeph::startup_trace
