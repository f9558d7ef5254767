// The program's version, from the project's build description.
#pragma once

#include <string_view>

#ifndef ZEPH_VERSION
#error "ZEPH_VERSION comes from the build (zeph::support)"
#endif

namespace zeph {

inline constexpr std::string_view VERSION = ZEPH_VERSION;

}  // namespace zeph
