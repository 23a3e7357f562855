#include "files/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace vornaki {

int open_input(const std::string& name) {
    // Not blocking on the open itself: a FIFO would wait there for a writer
    // before the caller could see what it is.
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int create_output(const std::string& name) {
    return ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

std::string directory_part(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

int create_staging(const std::string& name, std::string& staging_name) {
    const std::string dir = directory_part(name);
    std::string pattern = dir + "." + name.substr(dir.size()) + ".XXXXXX";
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0 && errno == ENAMETOOLONG) {
        // A name near the system's limit leaves no room for the additions.
        pattern = dir + ".vornaki.XXXXXX";
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    }
    if (fd >= 0) staging_name = std::move(pattern);
    return fd;
}

long read_fully(int fd, std::uint8_t* dest, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, dest + got, n - got);
        // EINTR is a failure too: the only signals that interrupt a call
        // are the ones that end the run.
        if (r < 0) return -1;
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<long>(got);
}

bool write_fully(int fd, const std::uint8_t* src, std::size_t n) {
    while (n != 0) {
        const ssize_t w = ::write(fd, src, n);
        if (w < 0) return false;
        if (w == 0) {
            errno = ENOSPC;
            return false;
        }
        src += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

std::ptrdiff_t FdSource::read(std::uint8_t* dest, std::size_t capacity) {
    const long got = read_fully(fd_, dest, capacity);
    if (got < 0) error_ = errno;
    return got;
}

bool FdSink::write(const std::uint8_t* src, std::size_t n) {
    if (write_fully(fd_, src, n)) return true;
    error_ = errno;
    return false;
}

}  // namespace vornaki
