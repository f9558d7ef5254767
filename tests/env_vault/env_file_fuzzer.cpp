// Any text: reading never fails; written back unchanged it is the same text (line ends made LF,
// one LF at the end) and reads as the same lines; and a new entry, when taken, reads back with
// its value while every other line stays exactly as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "env_vault/env_file.h"

using namespace zeph::env_vault;

namespace {

// The text as the writer gives it back: CRs before an LF or at the end gone, one LF at the end.
std::string normalised(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto lf = text.find('\n', start);
        std::string line = text.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        while (!line.empty() && line.back() == '\r') line.pop_back();
        out += line + "\n";
        start = lf == std::string::npos ? text.size() : lf + 1;
    }
    return out.empty() ? "\n" : out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // The first line is the new entry's value, the rest the file.
    const auto split = input.find('\n');
    const std::string value = split == std::string::npos ? std::string() : input.substr(0, split);
    const std::string text = split == std::string::npos ? input : input.substr(split + 1);

    const auto lines = parse_env_text(text);
    const std::string written = format_env_text(lines);
    if (written != normalised(text)) std::abort();
    if (!lines.empty() && parse_env_text(written) != lines) std::abort();

    if (find_env_entry(lines, "FUZZ_NEW_KEY")) return 0;
    auto changed = lines;
    if (set_env_entry(changed, "FUZZ_NEW_KEY", value)) {
        const auto back = parse_env_text(format_env_text(changed));
        if (back.size() != lines.size() + 1) std::abort();
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (!(back[i] == lines[i])) std::abort();
        if (back.back().kind != EnvLine::Kind::Active || back.back().value != value) std::abort();
    } else if (changed != lines) {
        std::abort();
    }
    return 0;
}
