// Preloaded into the program (LD_PRELOAD), this plays another process that
// makes a file under a name just as the program's finished output is to
// take it: every rename and link first creates its destination, holding
// TAKEN_TEXT, unless something stands there already, and then goes on as
// asked.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr const char* TAKEN_TEXT = "made by another process\n";

void take_first(int dir_fd, const char* path) {
    const int fd =
        static_cast<int>(::syscall(SYS_openat, dir_fd, path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd < 0) return;
    (void)::syscall(SYS_write, fd, TAKEN_TEXT, std::strlen(TAKEN_TEXT));
    ::syscall(SYS_close, fd);
}

}  // namespace

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    take_first(to_dir, to);
    return static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
}
extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    return renameat2(from_dir, from, to_dir, to, 0);
}
extern "C" int rename(const char* from, const char* to) { return renameat2(AT_FDCWD, from, AT_FDCWD, to, 0); }
extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    take_first(to_dir, to);
    return static_cast<int>(::syscall(SYS_linkat, from_dir, from, to_dir, to, flags));
}
extern "C" int link(const char* from, const char* to) { return linkat(AT_FDCWD, from, AT_FDCWD, to, 0); }
