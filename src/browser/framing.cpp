#include "browser/framing.h"

namespace zeph::browser {

Expected<std::vector<std::string>> NulFrameReader::feed(std::string_view bytes) {
    if (broken_) return fail(ErrorKind::InvalidData, "the browser's pipe sent an over-long message");
    std::vector<std::string> out;
    for (;;) {
        const auto end = bytes.find('\0');
        const std::size_t take = end == std::string_view::npos ? bytes.size() : end;
        if (partial_.size() + take > max_message_bytes_) {
            broken_ = true;
            partial_.clear();
            return fail(ErrorKind::InvalidData, "the browser's pipe sent an over-long message");
        }
        partial_.append(bytes.substr(0, take));
        if (end == std::string_view::npos) return out;
        out.push_back(std::move(partial_));
        partial_.clear();
        bytes.remove_prefix(end + 1);
    }
}

std::string frame(std::string_view message) {
    std::string out(message);
    out.push_back('\0');
    return out;
}

}  // namespace zeph::browser
