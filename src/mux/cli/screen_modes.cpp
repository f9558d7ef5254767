#include "mux/cli/screen_modes.h"

#include <fmt/format.h>

namespace zeph::mux::cli {
namespace {

// Longer unfinished sequences are nothing this scanner looks for.
constexpr std::size_t MAX_CARRY = 64;

}  // namespace

void ScreenModes::feed(std::string_view output) {
    if (carry_.empty()) return scan(output);
    std::string joined = std::move(carry_);
    carry_.clear();
    joined.append(output);
    scan(joined);
}

void ScreenModes::scan(std::string_view data) {
    const std::size_t n = data.size();
    std::size_t i = 0;
    for (;;) {
        const std::size_t k = data.find('\x1b', i);
        if (k == std::string_view::npos) return;
        // ESC "[" "?" parameters, then "h" (set) or "l" (reset).
        const bool cut = k + 1 == n || (data[k + 1] == '[' && k + 2 == n);
        if (cut) {
            carry_ = data.substr(k);
            return;
        }
        if (data[k + 1] != '[' || data[k + 2] != '?') {
            i = k + 1;
            continue;
        }
        std::size_t j = k + 3;
        const std::size_t params = j;
        while (j < n && ((data[j] >= '0' && data[j] <= '9') || data[j] == ';')) ++j;
        if (j == n) {
            if (n - k <= MAX_CARRY) carry_ = data.substr(k);
            return;
        }
        const char final = data[j];
        if (final == 'h' || final == 'l') {
            std::string_view list = data.substr(params, j - params);
            while (!list.empty()) {
                const std::string_view param = list.substr(0, list.find(';'));
                list.remove_prefix(std::min(list.size(), param.size() + 1));
                if (param == "47" || param == "1047" || param == "1049")
                    alternate_ = final == 'h' ? std::stoi(std::string(param)) : 0;
            }
        }
        i = j;
    }
}

std::string ScreenModes::reset() const {
    std::string out;
    if (alternate_ != 0) out = fmt::format("\x1b[?{}l", alternate_);
    out.append(MODES_RESET);
    return out;
}

}  // namespace zeph::mux::cli
