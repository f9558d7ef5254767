// Replay cleaning on arbitrary output: it never grows its input, keeps input without ESC as it
// is, only ever drops bytes (the result is a subsequence of the input), and leaves nothing that
// it would remove: no report or query is made up of the pieces around what it removed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mux/daemon/scrollback/replay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string out = zeph::store::sanitize_replay(input);
    if (out.size() > input.size()) std::abort();
    if (input.find('\x1b') == std::string_view::npos && out != input) std::abort();
    std::size_t at = 0;
    for (char c : out) {
        at = input.find(c, at);
        if (at == std::string_view::npos) std::abort();
        ++at;
    }
    if (zeph::store::sanitize_replay(out) != out) std::abort();
    return 0;
}
