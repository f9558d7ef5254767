// Stand-ins for outside programs: small shell scripts in a folder that a test puts first on
// PATH, so the code under test runs them by their real names.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace zeph::test {

// Writes `dir`/`name` as an executable "#!/bin/sh" script with `body` after that line.
inline std::filesystem::path write_stand_in(const std::filesystem::path& dir, const std::string& name, const std::string& body) {
    std::filesystem::create_directories(dir);
    const auto path = dir / name;
    const auto temp = dir / (name + ".new");
    std::ofstream(temp) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(temp, std::filesystem::perms::owner_all);
    std::filesystem::rename(temp, path);  // never half a script for a program that runs it now
    return path;
}

}  // namespace zeph::test
