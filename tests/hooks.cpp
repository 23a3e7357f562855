// Preloaded into the program (LD_PRELOAD), this plays another process that
// acts at one chosen moment of a run, or a disk that fails one kind of call.
//
//   VORNAKI_HOOK_CALL  open, read, link, rename, unlink or fsync: the calls
//                      watched
//                      (open stands for open and openat, and so on)
//   VORNAKI_HOOK_LEAF  only calls on a path whose last name is this one
//   VORNAKI_HOOK_RUN   a shell command run before the first such call, in
//                      the program's directory, with nothing preloaded
//   VORNAKI_HOOK_FAIL  an errno number that every such call fails with
//   VORNAKI_HOOK_LOG   a file that every path opened is appended to, a line
//                      each
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<bool> ran = false;

void run_once(const char* command) {
    if (ran.exchange(true)) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::unsetenv("LD_PRELOAD");
        ::execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
}

void log_path(const char* path) {
    const char* log = std::getenv("VORNAKI_HOOK_LOG");
    if (log == nullptr || path == nullptr) return;
    const int fd = static_cast<int>(
        ::syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (fd < 0) return;
    (void)::syscall(SYS_write, fd, path, std::strlen(path));
    (void)::syscall(SYS_write, fd, "\n", 1);
    ::syscall(SYS_close, fd);
}

// The errno the call is to fail with, or 0; the command runs first.
int hook(const char* call, const char* path) {
    const char* want = std::getenv("VORNAKI_HOOK_CALL");
    if (want == nullptr || std::strcmp(want, call) != 0) return 0;
    if (const char* leaf = std::getenv("VORNAKI_HOOK_LEAF"); leaf != nullptr && path != nullptr) {
        const char* slash = std::strrchr(path, '/');
        if (std::strcmp(slash != nullptr ? slash + 1 : path, leaf) != 0) return 0;
    }
    if (const char* command = std::getenv("VORNAKI_HOOK_RUN")) run_once(command);
    const char* fail = std::getenv("VORNAKI_HOOK_FAIL");
    return fail != nullptr ? std::atoi(fail) : 0;
}

mode_t mode_of(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int))
                                                                      : 0;
}

long failed(int err) {
    errno = err;
    return -1;
}

}  // namespace

extern "C" int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    log_path(path);
    if (const int err = hook("open", path)) return static_cast<int>(failed(err));
    return static_cast<int>(::syscall(SYS_openat, dir, path, flags, mode));
}
extern "C" int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return openat(AT_FDCWD, path, flags, mode);
}
extern "C" int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return openat(AT_FDCWD, path, flags, mode);
}
extern "C" int openat64(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return openat(dir, path, flags, mode);
}
extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    if (const int err = hook("link", to)) return static_cast<int>(failed(err));
    return static_cast<int>(::syscall(SYS_linkat, from_dir, from, to_dir, to, flags));
}
extern "C" int link(const char* from, const char* to) { return linkat(AT_FDCWD, from, AT_FDCWD, to, 0); }
extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    if (const int err = hook("rename", to)) return static_cast<int>(failed(err));
    return static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
}
extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    return renameat2(from_dir, from, to_dir, to, 0);
}
extern "C" int rename(const char* from, const char* to) { return renameat2(AT_FDCWD, from, AT_FDCWD, to, 0); }
extern "C" int unlinkat(int dir, const char* path, int flags) {
    if (const int err = hook("unlink", path)) return static_cast<int>(failed(err));
    return static_cast<int>(::syscall(SYS_unlinkat, dir, path, flags));
}
extern "C" int unlink(const char* path) { return unlinkat(AT_FDCWD, path, 0); }
extern "C" int fsync(int fd) {
    if (const int err = hook("fsync", nullptr)) return static_cast<int>(failed(err));
    return static_cast<int>(::syscall(SYS_fsync, fd));
}
extern "C" ssize_t read(int fd, void* buf, size_t n) {
    if (const int err = hook("read", nullptr)) return failed(err);
    return ::syscall(SYS_read, fd, buf, n);
}
