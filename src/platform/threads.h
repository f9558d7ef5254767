// Threads with a stack of a chosen size.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "support/expected.h"

namespace zeph::platform {

// Runs `body` on a new thread with a stack of `stack_size` bytes and waits for it to end.
// `name` (at most 15 characters are kept) names the thread for debuggers and `ps`.
// Fails only when the thread cannot be created.
Expected<void> run_on_thread(std::string_view name, std::size_t stack_size, std::function<void()> body);

}  // namespace zeph::platform
