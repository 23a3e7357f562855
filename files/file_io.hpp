// The two files of a run, over POSIX descriptors.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>
#include <vornaki/vornaki.hpp>

#include "files/directory.hpp"

namespace vornaki {

// Opens `name` for reading. Returns the descriptor, or -1 with errno set.
int open_input(const std::string& name);

// Creates `name`, or truncates it if it exists, for writing. A new file is
// created private; the caller gives it its final permission bits. Returns the
// descriptor, or -1 with errno set.
int create_output(const std::string& name);

// An input file open for a run, and what it was when it was opened.
struct InputFile {
    int fd = -1;
    struct stat st {};
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() {
        if (fd >= 0) ::close(fd);
    }
};

// Whether two stat results are of one file (the same device and inode).
inline bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether descriptors a and b have one file open (a terminal, a pipe, a log
// that takes both).
bool same_open_file(int a, int b);

// Whether a file system, or a single file bound onto another (as containers
// do with /etc/hosts), is mounted on `at`: such a file can be written but
// not renamed over. False where the system cannot tell.
bool is_mount_point(const FileAt& at);

// Opens the file `at` for reading, following a symbolic link there only if
// `follow_link`: refused, it fails with ELOOP. Returns the descriptor, or -1
// with errno set.
int open_input_at(const FileAt& at, bool follow_link);

// Creates a new private file beside `at` (in the same directory, under a
// hidden name of its own) to take the contents meant for `at` until they are
// complete. Returns the descriptor and sets `staging_leaf`, its name in that
// directory, or returns -1 with errno set.
int create_staging(const FileAt& at, std::string& staging_leaf);

// Creates a new private file that has no name yet, in the directory of `at`,
// to take the contents meant for `at` until they are complete: a process
// that dies before naming it leaves nothing behind. Returns the descriptor
// and describes the new file in `made`, or returns -1 with errno set where
// the file system (or a system without /proc) cannot make such a file.
int create_unnamed(const FileAt& at, struct stat& made);

// Gives the unnamed file `fd` the name `leaf` in the directory of `at`, a
// name nothing stands under. Returns false with errno set (EEXIST where the
// name is taken).
bool link_unnamed(int fd, const FileAt& at, const std::string& leaf);

// Gives the unnamed file `fd` a hidden name of its own beside `at` and sets
// `staging_leaf`. Returns false with errno set.
bool name_unnamed(int fd, const FileAt& at, std::string& staging_leaf);

// Makes the entries of the directory that holds `at` reach the disk, as
// fsync does a file's bytes. False with errno set.
bool sync_directory_of(const FileAt& at);

// Reads exactly n bytes unless the file ends first. Returns the number read,
// or -1 with errno set.
long read_fully(int fd, std::uint8_t* dest, std::size_t n);

// Writes all n bytes. Returns false with errno set on failure.
bool write_fully(int fd, const std::uint8_t* src, std::size_t n);

// The system moves a file's bytes in blocks this large: the 8000-byte
// buffers of a run fill from them and empty into them, so a run costs a
// system call per block instead of one per buffer.
inline constexpr std::size_t SYSTEM_BLOCK_SIZE = std::size_t{1} << 16;
using SystemBlock = std::array<std::uint8_t, SYSTEM_BLOCK_SIZE>;

// The blocks of a run's input and output, allocated with the rest of its
// memory rather than on the stack, which cannot report running out.
struct SystemBlocks {
    SystemBlock in;
    SystemBlock out;
};

// A source over a descriptor: each read fills the buffer unless the file
// ends, so that a short read of the system is never taken for the end. It
// reads ahead a block at a time into `block`.
class FdSource : public ByteSource {
public:
    FdSource(int fd, SystemBlock& block) : fd_(fd), block_(block) {}
    std::ptrdiff_t read(std::uint8_t* dest, std::size_t capacity) override;
    int error() const { return error_; }  // errno of the failure, 0 if none

private:
    int fd_;
    int error_ = 0;
    SystemBlock& block_;
    std::size_t block_pos_ = 0;
    std::size_t block_fill_ = 0;
    bool ended_ = false;  // a block came back short: the file has no more
};

// A sink over a descriptor. It gathers what it takes in `block`: the bytes
// reach the file only when the block is full or at flush(), which the owner
// calls once the last bytes are written; a failure may thus be reported by a
// later write or by flush().
class FdSink : public ByteSink {
public:
    FdSink(int fd, SystemBlock& block) : fd_(fd), block_(block) {}
    bool write(const std::uint8_t* src, std::size_t n) override;
    bool flush();
    int error() const { return error_; }

private:
    bool write_block(const std::uint8_t* src, std::size_t n);

    int fd_;
    int error_ = 0;
    SystemBlock& block_;
    std::size_t block_fill_ = 0;
};

}  // namespace vornaki
