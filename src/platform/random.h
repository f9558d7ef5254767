// Random bytes from the operating system's strong source.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "support/expected.h"

namespace zeph::platform {

// Bytes from the operating system's strong random source.
Expected<void> random_bytes(std::span<std::byte> out);
// `count` random bytes as lower-case hexadecimal text (2 * count characters).
Expected<std::string> random_hex(std::size_t count);

}  // namespace zeph::platform
