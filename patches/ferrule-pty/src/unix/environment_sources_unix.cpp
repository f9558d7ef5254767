#include "environment_sources.h"

namespace ferrule::pty::detail {

// Settings live in the environment itself here; there is no second source.
std::vector<windows::RegistryValue> machine_environment_values() { return {}; }
std::vector<windows::RegistryValue> user_environment_values() { return {}; }
std::string expand_environment_strings(std::string_view text) { return std::string(text); }

}  // namespace ferrule::pty::detail
