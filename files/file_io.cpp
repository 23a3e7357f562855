#include "files/file_io.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <utility>

namespace vornaki {

int open_input(const std::string& name) { return open_input_at({nullptr, name}, true); }

int create_output(const std::string& name) {
    return ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

bool same_open_file(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && same_file(sa, sb);
}

bool is_mount_point(const FileAt& at) {
#ifdef STATX_ATTR_MOUNT_ROOT
    struct statx st {};
    if (::statx(at.dir_fd(), at.leaf.c_str(), AT_SYMLINK_NOFOLLOW, 0, &st) != 0) return false;
    // Kernels before 5.8 do not report the attribute, and say so in the mask.
    return (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#else
    (void)at;
    return false;
#endif
}

int open_input_at(const FileAt& at, bool follow_link) {
    // Not blocking on the open itself: a FIFO would wait there for a writer
    // before the caller could see what it is.
    const int fd = ::openat(at.dir_fd(), at.leaf.c_str(),
                            O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_link ? 0 : O_NOFOLLOW));
    if (fd < 0) return -1;
    // Of the status flags that F_SETFL sets, the open gave only O_NONBLOCK:
    // setting none clears it without asking first.
    if (::fcntl(fd, F_SETFL, 0) < 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

namespace {

constexpr std::string_view NAME_TAIL = "XXXXXX";

// The hidden name a file staged for `leaf` is made from: its last six
// characters are to be replaced by unique ones. A leaf without a directory
// of its own may be a whole path.
std::string staging_pattern(const std::string& leaf, bool short_form) {
    const std::string dir = directory_part(leaf);
    // A name near the system's limit leaves no room for the additions.
    if (short_form) return dir + ".vornaki." + std::string(NAME_TAIL);
    return dir + "." + leaf.substr(dir.size()) + "." + std::string(NAME_TAIL);
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Whether the process runs in the system's first user namespace, where
// every user id maps to itself; not known (false) without /proc.
bool in_the_first_user_namespace() {
    const int fd = ::open("/proc/self/uid_map", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[128];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    // One line, every id to itself.
    unsigned long inside = 1, outside = 1, count = 0;
    int used = 0;
    return std::sscanf(text, " %lu %lu %lu %n", &inside, &outside, &count, &used) == 3 &&
           text[used] == '\0' && inside == 0 && outside == 0 && count == 4294967295UL;
}

// Whether the process may name a file by its descriptor alone (linkat with
// AT_EMPTY_PATH), as CAP_DAC_READ_SEARCH lets it on every kernel: a path
// through /proc costs two look-ups of /proc/self for every output, which
// the threads of a run all make in the same directories. The kernel asks
// for the capability in the first user namespace, so a process that holds
// it in another (in a container) is taken not to. Known once: the run
// never changes its capabilities. (Newer kernels let the file's own opener
// do it too; naming falls back to /proc wherever it is refused.)
bool links_by_descriptor() {
    static const bool capable = [] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> data{};
        if (::syscall(SYS_capget, &header, data.data()) != 0) return false;
        if ((data[CAP_TO_INDEX(CAP_DAC_READ_SEARCH)].effective & CAP_TO_MASK(CAP_DAC_READ_SEARCH)) == 0)
            return false;
        return in_the_first_user_namespace();
    }();
    return capable;
}

// Replaces the pattern's last six characters by letters and digits.
void fill_name_tail(std::string& pattern, std::uint64_t bits) {
    static constexpr std::string_view DIGITS =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (std::size_t i = pattern.size() - NAME_TAIL.size(); i < pattern.size(); ++i) {
        pattern[i] = DIGITS[bits % DIGITS.size()];
        bits /= DIGITS.size();
    }
}

// Bits for a name that no other process is choosing at the same moment.
std::uint64_t unique_bits() {
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) return bits;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    bits = (std::uint64_t(::getpid()) << 40) ^ std::uint64_t(now.tv_sec) * 1'000'000'007u ^
           std::uint64_t(now.tv_nsec);
    return bits * 0x9E3779B97F4A7C15u;
}

// Tries `make(name)` on hidden names beside `at` until one is free, as
// mkostemp does; the long form first, the short one where that is too long.
template <typename Make>
bool on_a_free_hidden_name(const FileAt& at, std::string& staging_leaf, Make make) {
    for (const bool short_form : {false, true}) {
        std::string pattern = staging_pattern(at.leaf, short_form);
        for (int attempt = 0; attempt < 100; ++attempt) {
            fill_name_tail(pattern, unique_bits());
            if (make(pattern)) {
                staging_leaf = std::move(pattern);
                return true;
            }
            if (errno != EEXIST) break;
        }
        if (errno != ENAMETOOLONG) break;
    }
    return false;
}

}  // namespace

int create_staging(const FileAt& at, std::string& staging_leaf) {
    int fd = -1;
    on_a_free_hidden_name(at, staging_leaf, [&](const std::string& name) {
        fd = ::openat(at.dir_fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        return fd >= 0;
    });
    return fd;
}

int create_unnamed(const FileAt& at, struct stat& made) {
    const int fd = ::openat(at.dir_fd(), holder_path(at).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    // Without the privilege to name it by its descriptor it is named
    // through /proc, which must then be there; the file found there is the
    // new one.
    const bool described =
        links_by_descriptor() ? ::fstat(fd, &made) == 0 : ::stat(descriptor_path(fd).c_str(), &made) == 0;
    if (!described) {
        ::close(fd);
        errno = ENOTSUP;
        return -1;
    }
    return fd;
}

bool link_unnamed(int fd, const FileAt& at, const std::string& leaf) {
    if (::linkat(fd, "", at.dir_fd(), leaf.c_str(), AT_EMPTY_PATH) == 0) return true;
    // Refused for want of the privilege (ENOENT, as the kernel says it), or
    // by an older kernel: through /proc instead.
    if (errno != ENOENT && errno != EPERM && errno != EINVAL) return false;
    return ::linkat(AT_FDCWD, descriptor_path(fd).c_str(), at.dir_fd(), leaf.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool name_unnamed(int fd, const FileAt& at, std::string& staging_leaf) {
    return on_a_free_hidden_name(at, staging_leaf,
                                 [&](const std::string& name) { return link_unnamed(fd, at, name); });
}

bool sync_directory_of(const FileAt& at) {
    const int fd = open_holder(at);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    errno = err;
    return synced;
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
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A descriptor that whoever started the run left non-blocking is
            // waited on, not given up on.
            pollfd ready{fd, POLLOUT, 0};
            if (::poll(&ready, 1, -1) < 0) return false;
            continue;
        }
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
    std::size_t got = 0;
    while (got < capacity) {
        if (block_pos_ == block_fill_) {
            if (ended_) break;
            const long n = read_fully(fd_, block_.data(), block_.size());
            if (n < 0) {
                error_ = errno;
                return -1;
            }
            block_pos_ = 0;
            block_fill_ = static_cast<std::size_t>(n);
            ended_ = block_fill_ < block_.size();
        }
        const std::size_t m = std::min(capacity - got, block_fill_ - block_pos_);
        std::memcpy(dest + got, block_.data() + block_pos_, m);
        block_pos_ += m;
        got += m;
    }
    return static_cast<std::ptrdiff_t>(got);
}

bool FdSink::write(const std::uint8_t* src, std::size_t n) {
    if (block_fill_ + n > block_.size()) {
        if (!flush()) return false;
        if (n > block_.size()) return write_block(src, n);
    }
    std::memcpy(block_.data() + block_fill_, src, n);
    block_fill_ += n;
    return true;
}

bool FdSink::flush() {
    const std::size_t n = block_fill_;
    block_fill_ = 0;
    return n == 0 || write_block(block_.data(), n);
}

bool FdSink::write_block(const std::uint8_t* src, std::size_t n) {
    if (write_fully(fd_, src, n)) return true;
    error_ = errno;
    return false;
}

}  // namespace vornaki
