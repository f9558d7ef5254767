// The JSON value that crosses the page bridge. Objects keep the order they were built in, so a
// record goes out with its fields in definition order; an object assembled as a plain
// nlohmann::json (keys in byte order) converts to it with that order kept.
#pragma once

#include <nlohmann/json.hpp>

namespace zeph::framework {

using Json = nlohmann::ordered_json;

}  // namespace zeph::framework
