// A multipart/form-data body read part by part from memory: the boundary of the content type,
// each part's name and file name, and its content. Pure; a fuzzer sits beside it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/expected.h"

namespace zeph::webcam {

// The boundary of "multipart/form-data; boundary=..." (quoted or not); nothing for another
// type or a missing or empty boundary.
std::optional<std::string> multipart_boundary(std::string_view content_type);

struct MultipartPart {
    std::optional<std::string> name;      // Content-Disposition's name
    std::optional<std::string> filename;  // and filename
    std::string_view content;             // a view into the body
};

class MultipartReader {
public:
    MultipartReader(std::string_view body, std::string boundary);

    // The next part; nothing at the closing delimiter. The error says what is malformed:
    // `content_cut` is set when the part's head was whole but its content has no end.
    struct Failure {
        std::string message;
        bool content_cut = false;
    };
    Expected<std::optional<MultipartPart>, Failure> next();

private:
    std::string_view body_;
    std::string delimiter_;  // "--" + boundary
    std::size_t pos_ = 0;
    bool started_ = false;
    bool done_ = false;
};

}  // namespace zeph::webcam
