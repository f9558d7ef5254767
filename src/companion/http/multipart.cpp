#include "companion/http/multipart.h"

#include <cctype>
#include <vector>

#include "companion/http/http.h"
#include "support/strings.h"

namespace zeph::webcam {
namespace {

// `key=value; key="quoted \" value"` parameters after the first ';'. In a quoted value only
// a quote is escaped: every other backslash is itself (a file name's folder separator).
std::vector<std::pair<std::string, std::string>> parameters(std::string_view value) {
    std::vector<std::pair<std::string, std::string>> out;
    auto semi = value.find(';');
    if (semi == std::string_view::npos) return out;
    std::string_view rest = value.substr(semi + 1);
    while (!rest.empty()) {
        rest = trim_ascii(rest);
        auto eq = rest.find('=');
        auto stop = rest.find(';');
        if (eq == std::string_view::npos || (stop != std::string_view::npos && stop < eq)) {
            if (stop == std::string_view::npos) break;
            rest.remove_prefix(stop + 1);
            continue;
        }
        const std::string key = ascii_lower(trim_ascii(rest.substr(0, eq)));
        rest.remove_prefix(eq + 1);
        rest = trim_ascii(rest);
        std::string val;
        if (!rest.empty() && rest.front() == '"') {
            std::size_t i = 1;
            for (; i < rest.size() && rest[i] != '"'; ++i) {
                if (rest[i] == '\\' && i + 1 < rest.size() && rest[i + 1] == '"') ++i;
                val.push_back(rest[i]);
            }
            rest.remove_prefix(std::min(rest.size(), i + 1));
            auto next = rest.find(';');
            rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        } else {
            auto end = rest.find(';');
            val = std::string(trim_ascii(rest.substr(0, end)));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
        out.emplace_back(std::move(key), std::move(val));
    }
    return out;
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
    auto mime = trim_ascii(content_type.substr(0, content_type.find(';')));
    if (!equals_ignore_ascii_case(mime, "multipart/form-data")) return std::nullopt;
    for (auto& [key, value] : parameters(content_type))
        if (key == "boundary") return value.empty() || value.size() > 200 ? std::nullopt : std::optional(value);
    return std::nullopt;
}

MultipartReader::MultipartReader(std::string_view body, std::string boundary)
    : body_(body), delimiter_("--" + std::move(boundary)) {}

Expected<std::optional<MultipartPart>, MultipartReader::Failure> MultipartReader::next() {
    auto malformed = [](std::string message) { return Unexpected(Failure{std::move(message), false}); };
    if (done_) return std::optional<MultipartPart>();
    if (!started_) {
        // The first delimiter opens the body or a line of its own after a preamble.
        std::size_t at = body_.starts_with(delimiter_) ? 0 : body_.find("\r\n" + delimiter_);
        if (at == std::string_view::npos) return malformed("no multipart boundary in the body");
        pos_ = at == 0 ? delimiter_.size() : at + 2 + delimiter_.size();
        started_ = true;
    }
    // After a delimiter: "--" ends the body, else a line break starts a part.
    std::string_view rest = body_.substr(pos_);
    if (rest.starts_with("--")) {
        done_ = true;
        return std::optional<MultipartPart>();
    }
    rest = trim_ascii_start(rest);
    if (!rest.starts_with("\r\n")) return malformed("a multipart boundary not followed by a line break");
    rest.remove_prefix(2);
    auto head_end = rest.find("\r\n\r\n");
    std::string_view head;
    if (rest.starts_with("\r\n")) {
        head_end = 0;
    } else {
        if (head_end == std::string_view::npos) return malformed("a part's headers have no end");
        head = rest.substr(0, head_end);
        head_end += 2;
    }
    MultipartPart part;
    while (!head.empty()) {
        auto eol = head.find("\r\n");
        auto line = head.substr(0, eol);
        head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return malformed("a part header without a colon");
        if (!equals_ignore_ascii_case(trim_ascii(line.substr(0, colon)), "content-disposition")) continue;
        auto value = line.substr(colon + 1);
        if (!equals_ignore_ascii_case(trim_ascii(value.substr(0, value.find(';'))), "form-data"))
            return malformed("a part that is not form data");
        for (auto& [key, val] : parameters(value)) {
            if (key == "name" && !part.name) part.name = val;
            if (key == "filename" && !part.filename) part.filename = val;
        }
    }
    rest.remove_prefix(head_end + 2);
    const std::size_t content_start = body_.size() - rest.size();
    auto end = rest.find("\r\n" + delimiter_);
    if (end == std::string_view::npos) return Unexpected(Failure{"the part's content has no closing boundary", true});
    part.content = rest.substr(0, end);
    pos_ = content_start + end + 2 + delimiter_.size();
    return std::optional<MultipartPart>(std::move(part));
}

}  // namespace zeph::webcam
