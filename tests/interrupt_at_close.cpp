// Preloaded into the program (LD_PRELOAD), this sends the program SIGINT as
// it closes the first descriptor it has written through: the output, once
// every byte of it is written.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

bool sent = false;

}  // namespace

extern "C" int close(int fd) {
    using Close = int (*)(int);
    static const auto real = reinterpret_cast<Close>(::dlsym(RTLD_NEXT, "close"));
    const int flags = ::fcntl(fd, F_GETFL);
    if (!sent && fd > 2 && flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && ::lseek(fd, 0, SEEK_CUR) > 0) {
        sent = true;
        ::raise(SIGINT);
    }
    return real(fd);
}
