// Preloaded into the program (LD_PRELOAD), this makes every file system look
// like one that cannot hold a file without a name (NFS or FAT): an open
// with O_TMPFILE fails with EOPNOTSUPP, as there. Every other open goes
// straight to the system.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

namespace {

int open_or_refuse(int dir_fd, const char* path, int flags, va_list args) {
    const bool has_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    const mode_t mode = has_mode ? static_cast<mode_t>(va_arg(args, int)) : 0;
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_openat, dir_fd, path, flags, mode));
}

}  // namespace

extern "C" int openat(int dir_fd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = open_or_refuse(dir_fd, path, flags, args);
    va_end(args);
    return fd;
}

extern "C" int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = open_or_refuse(AT_FDCWD, path, flags, args);
    va_end(args);
    return fd;
}

// The same calls under their large-file names.
extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));
extern "C" int openat64(int dir_fd, const char* path, int flags, ...) __attribute__((alias("openat")));
