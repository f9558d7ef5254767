// Whether this build runs under the address sanitizer, whose quarantine keeps freed memory and
// whose own descriptors count against the process's limit: memory figures and descriptor
// exhaustion mean nothing there, so the tests that measure them only run their paths.
#pragma once

namespace zeph::test {

#ifdef __SANITIZE_ADDRESS__
inline constexpr bool address_sanitizer = true;
#else
inline constexpr bool address_sanitizer = false;
#endif

}  // namespace zeph::test
