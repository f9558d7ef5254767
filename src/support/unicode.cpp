#include "support/unicode.h"

#include <memory>

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "support/utf8.h"

namespace zeph {

bool is_alphanumeric(char32_t c) {
    const auto code = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(code);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string to_lower_full(std::string_view text) {
    const std::string source = is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
    if (U_FAILURE(status)) return source;
    // Lower-casing at most triples a character's bytes; one retry covers any estimate.
    std::string out(source.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        const auto length = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), source.data(),
                                                 static_cast<int32_t>(source.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status)) return source;
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return source;
}

void append_utf8(std::string& out, char32_t c) {
    char bytes[U8_MAX_LENGTH];
    int32_t length = 0;
    UBool failed = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(bytes), length, U8_MAX_LENGTH, static_cast<UChar32>(c), failed);
    if (failed) return append_utf8(out, U'\uFFFD');
    out.append(bytes, static_cast<std::size_t>(length));
}

namespace detail {

char32_t next_code_point(std::string_view text, std::size_t& at) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto index = static_cast<int32_t>(at);
    UChar32 c;
    U8_NEXT(bytes, index, static_cast<int32_t>(text.size()), c);
    at = static_cast<std::size_t>(index);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

}  // namespace detail
}  // namespace zeph
