// Any byte stream, cut anywhere: the text is valid UTF-8 and the same as when decoded whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t cut = data[0] % size;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    zeph::Utf8StreamDecoder whole;
    const std::string expected = whole.decode(bytes);
    zeph::Utf8StreamDecoder split;
    std::string text = split.decode(bytes.substr(0, cut));
    text += split.decode(bytes.substr(cut));
    if (text != expected || split.carry() != whole.carry()) std::abort();
    if (!zeph::is_valid_utf8(text)) std::abort();
    // Once the stream has ended, what was held back is all that the lossy decode adds.
    if (text + zeph::utf8_lossy(split.carry()) != zeph::utf8_lossy(bytes)) std::abort();
    return 0;
}
