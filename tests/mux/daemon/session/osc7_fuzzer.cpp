// Working-folder reports from arbitrary output: nothing crashes, a folder found is never empty
// and always UTF-8, and the list's form of a folder never grows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mux/daemon/session/osc7.h"
#include "support/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto folder = zeph::mux::scan_osc7(input)) {
        if (folder->empty() || !zeph::is_valid_utf8(*folder)) std::abort();
    }
    std::string path = zeph::mux::parse_osc7_path(input);
    if (zeph::is_valid_utf8(zeph::trim_unicode_space(input)) && !zeph::is_valid_utf8(path)) std::abort();
    if (zeph::mux::display_cwd(input).size() > input.size()) std::abort();
    return 0;
}
