// Prompt watching over arbitrary output: nothing crashes, cleaned text is UTF-8 holding only
// ASCII and U+2019, and the window stays within its bound whatever the chunks.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mux/daemon/session/approval.h"
#include "support/utf8.h"

namespace {

bool only_ascii_and_right_quote(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
        } else if (text.substr(i, 3) == "\xE2\x80\x99") {
            i += 3;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (!zeph::is_valid_utf8(zeph::mux::strip_ansi(input))) std::abort();
    const std::string cleaned = zeph::mux::normalize_prompt_text(input);
    if (!only_ascii_and_right_quote(cleaned)) std::abort();

    // The input cut into chunks at its zero bytes, each step 100 ms after the last.
    auto now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
    zeph::mux::ApprovalWatch watch(now);
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\0', start);
        if (end == std::string_view::npos) end = input.size();
        now += std::chrono::milliseconds(100);
        auto answer = watch.step(input.substr(start, end - start), now);
        if (answer && !watch.window().empty()) std::abort();
        if (watch.window().size() > 4096) std::abort();
        start = end + 1;
    }
    return 0;
}
