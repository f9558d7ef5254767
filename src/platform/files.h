// Folders made, files read and files written whole, and lock files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "support/expected.h"

namespace zeph::platform {

namespace fs = std::filesystem;

// Creates a folder and every missing ancestor (new ones get mode 0700 when `private_dirs`,
// else 0755). An existing folder is fine; an existing file in its place is an error.
Expected<void> make_directories(const fs::path& dir, bool private_dirs = false);

// How a file is written whole. Without `create_parents` a missing parent folder is an error
// (NotFound), so that a writer never brings back a folder that someone else removed.
struct AtomicWriteOptions {
    unsigned mode = 0644;
    bool private_parents = false;
    bool create_parents = true;
    // A file already at the target keeps its own mode; `mode` is for a new one.
    bool keep_existing_mode = false;
    // A symbolic link at the path is kept and the file it leads to (through any chain of links)
    // is the one replaced, in its own folder, as a user's linked dotfile expects. Without it the
    // link itself is replaced by the file.
    bool through_links = false;
};

// A file written whole, step by step: the bytes go to a unique temporary file beside the
// target, given `mode`, and commit() flushes it to the disk and renames it over the target. Until then the target is
// untouched; an AtomicFile dropped without a successful commit removes its temporary file.
// The temporary name is made from the target's name, cut to fit the system's name limit, so
// every target name that the system allows can be written.
class AtomicFile {
public:
    static Expected<AtomicFile> create(const fs::path& path, AtomicWriteOptions options = {});

    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&& other) noexcept;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    // Appends all of `data`; a write that accepts nothing is an error.
    Expected<void> write(std::string_view data);
    // Closes the temporary file and renames it over the target.
    Expected<void> commit();
    // Gives the finished file the name `target` only when nothing has that name yet. On
    // AlreadyExists the file stays, to be tried under another name.
    Expected<void> commit_new(const fs::path& target);
    // Like commit(), but only when `still_wanted`, asked once the data is on the disk and just
    // before the rename, says yes; false (and the temporary file gone) when it says no.
    Expected<bool> commit_if(const std::function<bool()>& still_wanted);

    const fs::path& temp_path() const { return temp_; }
    // The file the commit replaces: the path asked for, or where its links lead.
    const fs::path& target_path() const { return target_; }

    // Whether `file_name` is a temporary file name of an AtomicFile for a target named
    // `target_name` (in the same folder), as a write cut off midway leaves it.
    static bool is_temp_name(std::string_view file_name, std::string_view target_name);

private:
    AtomicFile(fs::path target, fs::path temp, int fd) : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}
    void discard();
    Expected<void> close_synced();

    fs::path target_;
    fs::path temp_;
    int fd_ = -1;  // -1 once closed
    bool committed_ = false;
};

// Writes `data` to `path` whole through an AtomicFile (the parent folders are created first
// unless `create_parents` is false).
Expected<void> write_file_atomic(const fs::path& path, std::string_view data, AtomicWriteOptions options = {});

// Reads a whole file.
Expected<std::string> read_file(const fs::path& path);

// How a file that a user or another program controls is read.
struct RegularReadOptions {
    std::size_t max_bytes = static_cast<std::size_t>(-1);  // a longer file is refused (InvalidData)
    bool follow_links = true;                              // false: a symbolic link at the path is refused (InvalidData)
};

// Reads a whole regular file: for files a user or another program controls (dotfiles, settings,
// project files, runtime files). The open never waits (a FIFO with no writer, a device) and
// anything that is not a regular file (a folder, a pipe, a socket, a device) is refused with
// InvalidData ("<path>: not a regular file") at once; so is a file over `max_bytes` ("<path>:
// larger than N bytes"), before its bytes are read. A missing file is NotFound. Its writing
// side is write_file_atomic with `through_links` and `keep_existing_mode`.
Expected<std::string> read_regular_file(const fs::path& path, RegularReadOptions options = {});

// A text file read whole to be replaced whole without losing what others write to it meanwhile
// (a shell appending lines, an editor saving): read as read_regular_file reads, following links
// unless the options say otherwise, and replaced through its links.
class FileUpdate {
public:
    static Expected<FileUpdate> read(const fs::path& path, RegularReadOptions options);

    FileUpdate(FileUpdate&& other) noexcept;
    FileUpdate& operator=(FileUpdate&& other) noexcept;
    FileUpdate(const FileUpdate&) = delete;
    FileUpdate& operator=(const FileUpdate&) = delete;
    ~FileUpdate();

    const std::string& text() const { return text_; }
    // Replaces the file whole (an AtomicFile beside the file a link at the path leads to; a file
    // of its own name keeps its mode when `options` says so) while it is still the file that was
    // read, unchanged: false, and nothing written, when it was replaced or changed since (read
    // again and redo the change). What is appended to the old file while the new one takes its
    // name is appended to the new one.
    Expected<bool> replace(std::string_view data, AtomicWriteOptions options);
    // Adds `data` at the end of the file read, in place, as a shell's ">>" does (so nothing
    // another writer appends is lost either way): false, and nothing written, when the file was
    // replaced or cut short since the read.
    Expected<bool> append(std::string_view data);

private:
    struct Stamp {
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t modified_ns = 0, changed_ns = 0;
        bool operator==(const Stamp&) const = default;
    };
    FileUpdate(fs::path path, int fd, int watch, Stamp stamp, std::string text)
        : path_(std::move(path)), fd_(fd), watch_(watch), stamp_(stamp), text_(std::move(text)) {}
    static Expected<Stamp> stamp_of(int fd);

    fs::path path_;
    int fd_ = -1;     // the file as read, kept open to see what reaches it later
    int watch_ = -1;  // who else opens and closes it from the read on (-1: not known)
    Stamp stamp_;
    std::string text_;
};

// An exclusive advisory lock on a lock file, held until dropped (or the process ends).
class FileLock {
public:
    // Creates the file (mode 0600, never through a symlink) when missing and takes its lock
    // without waiting: WouldBlock when another process holds it.
    static Expected<FileLock> try_lock(const fs::path& path);

    FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace zeph::platform
