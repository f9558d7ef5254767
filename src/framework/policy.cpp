#include "framework/policy.h"

#include <regex>
#include <string>

#include "framework/assets.h"

namespace zeph::framework {

bool shell_open_allowed(std::string_view address) {
    static const std::regex pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
    return std::regex_search(address.begin(), address.end(), pattern);
}

bool is_app_url(std::string_view address) {
    std::string origin(kAppOrigin);
    if (!address.starts_with(origin)) return false;
    auto rest = address.substr(origin.size());
    return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

}  // namespace zeph::framework
