// How a typed project name becomes a folder name: a pure rule, apart from the file system.
#pragma once

#include <string>
#include <string_view>

#include "support/expected.h"

namespace zeph::projects {

// The folder name for a typed project name: lower-cased; what is not a letter, a number, "-",
// "." or "_" becomes "-"; runs of "-" become one and none is left at either end. Fails with
// "Invalid folder name" when nothing is left or it begins with ".".
Expected<std::string> project_folder_name(std::string_view typed);

}  // namespace zeph::projects
