// A walk through a folder tree that others may change meanwhile, such as a program that has just
// ended and still removes its files. A range-for over the iterator throws when an entry goes away
// under it, and from a destructor that ends the whole test binary; this walk stops instead.
#pragma once

#include <filesystem>
#include <system_error>

namespace zeph::test {

// Calls visit(entry) for each entry under root while it returns true. True when the walk
// reached the end without an error.
template <class Visit>
bool walk_tree(const std::filesystem::path& root, Visit&& visit) {
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec))
        if (!visit(*it)) return true;
    return !ec;
}

}  // namespace zeph::test
