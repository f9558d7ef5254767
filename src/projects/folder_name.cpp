#include "projects/folder_name.h"

#include <algorithm>

#include "support/unicode.h"

namespace zeph::projects {

Expected<std::string> project_folder_name(std::string_view typed) {
    std::string mapped;
    for_each_code_point(to_lower_full(typed), [&](char32_t c) {
        const bool kept = c == U'-' || c == U'.' || c == U'_' || is_alphanumeric(c);
        append_utf8(mapped, kept ? c : U'-');
    });
    std::string name;
    for (std::size_t at = 0; at <= mapped.size();) {
        std::size_t end = std::min(mapped.find('-', at), mapped.size());
        if (end > at) {
            if (!name.empty()) name.push_back('-');
            name.append(mapped, at, end - at);
        }
        at = end + 1;
    }
    if (name.empty() || name.front() == '.') return fail(ErrorKind::InvalidInput, "Invalid folder name");
    return name;
}

}  // namespace zeph::projects
