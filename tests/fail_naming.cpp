// Preloaded into the program (LD_PRELOAD), this makes every call that gives a
// file another name (rename, link) fail with EIO, as on a disk that fails
// just as a finished output is to take its name.
#include <cerrno>

namespace {

int fail() {
    errno = EIO;
    return -1;
}

}  // namespace

extern "C" int rename(const char*, const char*) { return fail(); }
extern "C" int renameat(int, const char*, int, const char*) { return fail(); }
extern "C" int renameat2(int, const char*, int, const char*, unsigned) { return fail(); }
extern "C" int link(const char*, const char*) { return fail(); }
extern "C" int linkat(int, const char*, int, const char*, int) { return fail(); }
