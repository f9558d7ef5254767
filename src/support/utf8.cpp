#include "support/utf8.h"

#include <cstdint>
#include <cstring>

namespace zeph {
namespace {

constexpr char32_t invalid = 0xFFFFFFFF;

struct Decoded {
    char32_t code = invalid;  // `invalid` for an ill-formed subpart
    std::size_t length = 1;   // bytes taken, at least 1
    bool cut_short = false;   // ill-formed only because the text ends inside it
};

// Decodes the sequence at `pos`; an ill-formed one takes its maximal subpart (well-formed
// prefix of some sequence), so that the next decode starts where a valid one could.
Decoded decode_at(std::string_view s, std::size_t pos) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    std::uint8_t lead = byte(pos);
    if (lead < 0x80) return {lead, 1};
    std::size_t need;
    char32_t code;
    std::uint8_t lo = 0x80, hi = 0xBF;  // range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2, code = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3, code = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return {};
    }
    std::size_t i = pos + 1;
    for (std::size_t k = 0; k < need; ++k, ++i) {
        if (i >= s.size()) return {invalid, i - pos, true};
        std::uint8_t b = byte(i);
        std::uint8_t min = k == 0 ? lo : 0x80, max = k == 0 ? hi : 0xBF;
        if (b < min || b > max) return {invalid, i - pos};
        code = (code << 6) | (b & 0x3F);
    }
    return {code, i - pos};
}

// The last code point that ends at `end`, when it is well formed.
Decoded decode_before(std::string_view s, std::size_t end) {
    std::size_t start = end;
    for (int back = 0; back < 4 && start > 0; ++back) {
        --start;
        if ((static_cast<std::uint8_t>(s[start]) & 0xC0) != 0x80) break;
    }
    Decoded d = decode_at(s, start);
    if (d.code == invalid || start + d.length != end) return {};
    return d;
}

// Where the well-formed text from `pos` ends; ASCII, most of a terminal's output, eight bytes at
// a time.
std::size_t well_formed_end(std::string_view s, std::size_t pos) {
    while (pos < s.size()) {
        if (s.size() - pos >= 8) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + pos, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                pos += 8;
                continue;
            }
        }
        const Decoded d = decode_at(s, pos);
        if (d.code == invalid) break;
        pos += d.length;
    }
    return pos;
}

// Well-formed runs copied whole, each ill-formed subpart replaced; gives where a sequence that
// the text cuts short starts, or the end.
std::size_t append_lossy(std::string& out, std::string_view s, bool keep_cut_short) {
    for (std::size_t i = 0;;) {
        const std::size_t end = well_formed_end(s, i);
        out.append(s.substr(i, end - i));
        if (end == s.size()) return end;
        const Decoded d = decode_at(s, end);
        if (keep_cut_short && d.cut_short) return end;
        out.append("\xEF\xBF\xBD");
        i = end + d.length;
    }
}

}  // namespace

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_valid_utf8(std::string_view bytes) { return well_formed_end(bytes, 0) == bytes.size(); }

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    append_lossy(out, bytes, false);
    return out;
}

std::size_t utf8_char_length(std::string_view bytes) {
    if (bytes.empty()) return 0;
    Decoded d = decode_at(bytes, 0);
    return d.code == invalid ? 0 : d.length;
}

std::string Utf8StreamDecoder::decode(std::string_view bytes) {
    std::string joined;
    std::string_view data = bytes;
    if (!carry_.empty()) {
        joined = carry_;
        joined.append(bytes);
        data = joined;
        carry_.clear();
    }
    std::string out;
    out.reserve(data.size());
    carry_.assign(data.substr(append_lossy(out, data, true)));
    return out;
}

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end) {
        Decoded d = decode_at(text.substr(0, end), begin);
        if (d.code == invalid || !is_unicode_space(d.code)) break;
        begin += d.length;
    }
    while (end > begin) {
        Decoded d = decode_before(text.substr(0, end), end);
        if (d.code == invalid || !is_unicode_space(d.code) || end - d.length < begin) break;
        end -= d.length;
    }
    return text.substr(begin, end - begin);
}

}  // namespace zeph
