#include "files/directory.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace vornaki {

Directory::~Directory() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

SharedDirectory held(int fd) {
    if (fd < 0) return nullptr;
    struct stat id {};
    if (::fstat(fd, &id) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return nullptr;
    }
    try {
        return std::make_shared<const Directory>(fd, id);
    } catch (...) {
        ::close(fd);
        errno = ENOMEM;
        return nullptr;
    }
}

// A descriptor of its own for reading `dir`, which is held O_PATH.
int reopen_for_reading(const Directory& dir) {
    return ::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

SharedDirectory open_directory(const std::string& path) {
    // O_PATH: a directory that may be passed through but not read (a 0711
    // home) still serves every operation on a file named in it.
    return held(::open(path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

SharedDirectory open_subdirectory(const Directory& parent, const std::string& leaf) {
    // One name, no '/': O_NOFOLLOW covers the whole lookup.
    return held(::openat(parent.fd(), leaf.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

SharedDirectory make_subdirectory(const Directory& parent, const std::string& leaf, const struct stat& like,
                                  bool durable) {
    // Made by another job of the run, or by anyone, meanwhile: whatever now
    // stands there is opened as any directory met is, or refused. The
    // user's umask may take bits away, never add them.
    const bool made = ::mkdirat(parent.fd(), leaf.c_str(), like.st_mode & 0777) == 0;
    if (!made && errno != EEXIST) return nullptr;
    SharedDirectory dir = open_subdirectory(parent, leaf);
    if (!dir || !made) return dir;
    // The owner and group, as far as the user may give them.
    if (::fchownat(dir->fd(), "", like.st_uid, like.st_gid, AT_EMPTY_PATH) != 0)
        (void)::fchownat(dir->fd(), "", static_cast<uid_t>(-1), like.st_gid, AT_EMPTY_PATH);
    // A new directory's entry reaches the disk with its parent's.
    if (durable) {
        const int p = reopen_for_reading(parent);
        if (p >= 0) {
            (void)::fsync(p);
            ::close(p);
        }
    }
    return dir;
}

std::string holder_path(const FileAt& at) {
    if (at.dir) return ".";
    const std::string dir = directory_part(at.leaf);
    return dir.empty() ? "." : dir;
}

int open_holder(const FileAt& at) {
    return ::openat(at.dir_fd(), holder_path(at).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

namespace {

DirectoryEntry::Kind kind_of(unsigned char d_type) {
    switch (d_type) {
        case DT_DIR:
            return DirectoryEntry::Kind::directory;
        case DT_REG:
            return DirectoryEntry::Kind::regular;
        case DT_UNKNOWN:
            return DirectoryEntry::Kind::unknown;
        default:
            return DirectoryEntry::Kind::other;
    }
}

}  // namespace

bool list_directory(const Directory& dir, std::vector<DirectoryEntry>& entries) {
    // fdopendir takes the descriptor it is given: it reads a copy, which
    // starts at the directory's first entry.
    const int copy = reopen_for_reading(dir);
    if (copy < 0) return false;
    DIR* d = ::fdopendir(copy);
    if (d == nullptr) {
        const int err = errno;
        ::close(copy);
        errno = err;
        return false;
    }
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") entries.push_back({std::string(n), kind_of(e->d_type)});
        errno = 0;
    }
    const int err = errno;
    ::closedir(d);
    errno = err;
    std::sort(entries.begin(), entries.end());
    return err == 0;
}

std::string directory_part(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

bool place_file(const std::string& path, FileAt& place) {
    const std::string dir = directory_part(path);
    std::string leaf = path.substr(dir.size());
    if (leaf.empty() || leaf == "." || leaf == "..") {
        place = {nullptr, path};
        return true;
    }
    SharedDirectory opened = open_directory(dir);
    if (!opened) {
        const int err = errno;
        place = {nullptr, path};
        errno = err;
        return false;
    }
    place = {std::move(opened), std::move(leaf)};
    return true;
}

}  // namespace vornaki
