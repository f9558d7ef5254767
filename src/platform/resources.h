// The process's resources: its limit on open descriptors and the memory its allocator holds.
#pragma once

#include <cstdint>

#include "support/expected.h"

namespace zeph::platform {

// Raises this process's soft limit on open descriptors to its hard limit, so that a server
// with many clients meets the system's real bound. Gives the soft limit now in force.
Expected<std::uint64_t> raise_open_files_limit();

// Hands the memory the allocator holds free back to the system, where it can (it keeps what
// freed buffers left in each thread's pool otherwise). Takes a few milliseconds after a flood.
void return_free_memory();

}  // namespace zeph::platform
