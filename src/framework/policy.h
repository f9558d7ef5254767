// Which addresses leave the app: the shell-open rule and the main window's navigation rule.
#pragma once

#include <string_view>

namespace zeph::framework {

// True for an address that shell open may hand to the system: "^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+".
bool shell_open_allowed(std::string_view address);

// True for an address of the app's own origin (the only one a bridged window may show).
bool is_app_url(std::string_view address);

}  // namespace zeph::framework
