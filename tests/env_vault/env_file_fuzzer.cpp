// Any text: reading it never fails, and a rewrite keeps every line, and every entry's state,
// key and value, as it was read. (Other lines may lose a CR that ends them: it meets the LF.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "env_vault/env_file.h"

using namespace zeph::env_vault;

namespace {

std::vector<EnvLine> entries(const std::vector<EnvLine>& lines) {
    std::vector<EnvLine> out;
    for (const auto& line : lines)
        if (line.is_entry()) out.push_back(line);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto lines = parse_env_text(text);
    const auto again = parse_env_text(format_env_text(lines));
    const auto before = entries(lines), after = entries(again);
    if (before.size() != after.size()) std::abort();
    for (std::size_t i = 0; i < before.size(); ++i)
        if (before[i].kind != after[i].kind || before[i].key != after[i].key || before[i].value != after[i].value)
            std::abort();
    if (again.size() != (lines.empty() ? 1 : lines.size())) std::abort();
    return 0;
}
