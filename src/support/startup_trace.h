// Where start-up time goes: each stage, the first time it is reached, as one line with the
// monotonic clock's reading, so that a benchmark that started the process on the same clock
// can place every stage after its exec.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

namespace zeph::startup_trace {

// Notes that start-up reached `stage` now; a stage already noted is ignored. Thread-safe.
void mark(std::string_view stage);
// The same for a stage reached at `at`, told later (by the page, or once a size is known).
void mark(std::string_view stage, std::chrono::steady_clock::time_point at);

// Hands each mark to `write` as "[startup] <stage>: <s> s after process start (monotonic <s> s)":
// the marks made so far at once, later ones as they come.
void set_writer(std::function<void(std::string_view line)> write);

}  // namespace zeph::startup_trace
