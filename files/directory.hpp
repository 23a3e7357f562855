// Directories held open while a run works in them. Every operation on a file
// (open, stat, make, name, remove) goes through the descriptor of the
// directory that holds it, opened once, so that a directory renamed away and
// replaced by a symbolic link meanwhile changes nothing: the run goes on in
// the directory it started in, never in the one the link leads to.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

namespace vornaki {

// An open directory; closed when the last holder lets it go.
class Directory {
public:
    Directory(int fd, const struct stat& id) : fd_(fd), dev_(id.st_dev), ino_(id.st_ino) {}
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    ~Directory();
    int fd() const { return fd_; }
    // Which directory it is, whatever name reached it.
    dev_t dev() const { return dev_; }
    ino_t ino() const { return ino_; }

private:
    int fd_;
    dev_t dev_;
    ino_t ino_;
};

using SharedDirectory = std::shared_ptr<const Directory>;

// Opens the directory `path` names, following any links in it, as the user
// who typed it meant. Returns null with errno set.
SharedDirectory open_directory(const std::string& path);

// Opens the directory `leaf` in `parent`, refusing a symbolic link. Returns
// null with errno set (ELOOP or ENOTDIR for a link).
SharedDirectory open_subdirectory(const Directory& parent, const std::string& leaf);

// Opens the directory `leaf` in `parent`, making it first where nothing
// stands under that name (with the mode the umask leaves of 0777). Whatever
// else stands there, a symbolic link included, is neither followed nor
// replaced: null with errno set, as open_subdirectory gives it.
SharedDirectory make_subdirectory(const Directory& parent, const std::string& leaf, const struct stat& like,
                                  bool durable = false);

// A name in a directory, with the kind of file the listing says it is: most
// file systems tell, and a walk then needs no look at each name. `unknown`
// where the listing does not tell.
struct DirectoryEntry {
    enum class Kind : unsigned char { unknown, directory, regular, other };
    std::string name;
    Kind kind = Kind::unknown;
    bool operator<(const DirectoryEntry& o) const { return name < o.name; }
};

// The entries of `dir` other than . and .., in byte order of their names.
// False with errno set.
bool list_directory(const Directory& dir, std::vector<DirectoryEntry>& entries);

// A file as a run reaches it: the directory that holds it, held open, and its
// name there. Without a directory, `leaf` is a whole path from the current
// directory (for names such as "/" or "..", which are directories of their
// own and never a file made or removed).
struct FileAt {
    SharedDirectory dir;
    std::string leaf;

    int dir_fd() const { return dir ? dir->fd() : AT_FDCWD; }
    // The same directory, another name in it.
    FileAt sibling(std::string other) const { return {dir, std::move(other)}; }
};

// The directory that holds `at`, as a path from at.dir_fd(): "." when the
// directory is held, else the directory part of the whole path.
std::string holder_path(const FileAt& at);

// That directory opened for reading (a look at it, an fsync, a listing);
// -1 with errno set.
int open_holder(const FileAt& at);

// lstat, or stat with `follow`, of the file at `at`; false with errno set.
inline bool stat_at(const FileAt& at, struct stat& st, bool follow = false) {
    return ::fstatat(at.dir_fd(), at.leaf.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

// `path` split into its directory, opened now, and its last name. Fails with
// errno set when the directory cannot be opened; `place` then reaches the
// name by its whole path, which fails the same way on use.
bool place_file(const std::string& path, FileAt& place);

// The directory part of a path, up to and including its last '/'; empty for
// a name in the current directory.
std::string directory_part(const std::string& path);

}  // namespace vornaki
