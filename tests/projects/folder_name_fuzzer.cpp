// Any typed bytes: a folder name is valid UTF-8, one path component, never hidden, and has no
// "-" at either end or twice in a row; a refusal says "Invalid folder name".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "projects/folder_name.h"
#include "support/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string typed(reinterpret_cast<const char*>(data), size);
    auto name = zeph::projects::project_folder_name(typed);
    if (!name) {
        if (name.error().message != "Invalid folder name") std::abort();
        return 0;
    }
    const std::string& n = *name;
    if (n.empty() || !zeph::is_valid_utf8(n) || n.front() == '.' || n.front() == '-' || n.back() == '-') std::abort();
    if (n.find("--") != std::string::npos || n.find('/') != std::string::npos || n.find('\0') != std::string::npos) std::abort();
    if (n == "." || n == "..") std::abort();
    return 0;
}
