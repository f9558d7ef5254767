// A private home for one test: HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR and TMPDIR point into a
// fresh temporary folder that is removed afterwards, and the old values come back. The
// multiplexer's socket folder is <root>/run/zeph-mux (through ZEPH_MUX_SOCKET_DIR), so that
// the test's daemon is its own and not the user's.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <unistd.h>

#include "testing/tree_walk.h"

namespace zeph::test {

class TempHome {
public:
    TempHome() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zeph-test-XXXXXX").string();
        char* made = ::mkdtemp(tmpl.data());
        root_ = made ? std::filesystem::path(made) : std::filesystem::path(tmpl);
        std::filesystem::create_directories(root_ / "home");
        std::filesystem::create_directories(root_ / "data");
        std::filesystem::create_directories(root_ / "run");
        std::filesystem::create_directories(root_ / "tmp");
        std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);
        set("HOME", (root_ / "home").string());
        set("XDG_DATA_HOME", (root_ / "data").string());
        set("XDG_RUNTIME_DIR", (root_ / "run").string());
        set("TMPDIR", (root_ / "tmp").string());
        set("ZEPH_MUX_SOCKET_DIR", (root_ / "run" / "zeph-mux").string());
    }
    ~TempHome() {
        for (auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        // The test's programs may still be removing files of theirs: a walk that met one going
        // away starts again, and so does the removal.
        std::error_code ec;
        for (int attempt = 0; attempt < 5 && std::filesystem::exists(root_, ec); ++attempt) {
            std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
            walk_tree(root_, [&](const std::filesystem::directory_entry& e) {
                if (e.is_directory(ec)) std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, ec);
                return true;
            });
            std::filesystem::remove_all(root_, ec);
        }
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return root_; }

    // Sets a variable for the life of this home.
    void set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }

private:
    void remember(const std::string& name) {
        if (saved_.count(name)) return;
        const char* v = ::getenv(name.c_str());
        saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    std::filesystem::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace zeph::test
