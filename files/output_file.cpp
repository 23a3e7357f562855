#include "files/output_file.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "files/file_io.hpp"
#include "files/permissions.hpp"

namespace vornaki {
namespace {

// As many links in a row as the system itself follows.
constexpr int MAX_LINKS = 40;

// One step along a chain of symbolic links: where the link `path` leads.
// Nothing when `path` is no link; an empty path when its text cannot be read.
std::optional<std::string> link_step(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
    std::array<char, PATH_MAX> text{};
    const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
    if (n <= 0 || static_cast<std::size_t>(n) == text.size()) return std::string();
    const std::string link(text.data(), static_cast<std::size_t>(n));
    // A relative link is read from the directory that holds it.
    return link.front() == '/' ? link : directory_part(path) + link;
}

// The file a name stands for with its symbolic links followed, whether or
// not that file exists yet; empty when the links lead nowhere a file could
// be.
std::string follow_links(const std::string& name) {
    std::string path = name;
    for (int step = 0; step < MAX_LINKS; ++step) {
        const std::optional<std::string> next = link_step(path);
        if (!next) return path;
        if (next->empty()) return {};
        path = *next;
    }
    return {};
}

// N when `path` is this process's link to its descriptor N, in /proc/self/fd
// (where /dev/fd leads); -1 otherwise.
int descriptor_link(const std::string& path) {
    const std::string dir = directory_part(path);
    const std::string number = path.substr(dir.size());
    if (number.empty() || number.size() > 9 ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    char* real = ::realpath(dir.empty() ? "." : dir.c_str(), nullptr);
    if (real == nullptr) return -1;
    // /proc/self/fd and /proc/thread-self/fd both list this process's
    // descriptors.
    const std::string process = "/proc/" + std::to_string(::getpid());
    const bool ours = std::string(real) == process + "/fd" ||
                      std::string(real) == process + "/task/" + std::to_string(::gettid()) + "/fd";
    std::free(real);
    return ours ? std::stoi(number) : -1;
}

// Whether a new file could not be made beside the output because the
// directory refuses one (its permissions, a read-only file system, a name too
// long to add to, a file system that makes no files at all, as /proc),
// rather than for want of room or resources.
bool takes_no_new_file(int err) {
    return err == EACCES || err == EPERM || err == EROFS || err == ENAMETOOLONG || err == ENOENT;
}

// Whether the directory that holds `at` keeps every name it is given: in an
// append-only directory a file can be added but never renamed or removed.
bool append_only(const FileAt& at) {
    const int fd = open_holder(at);
    if (fd < 0) return false;
    int flags = 0;
    const bool got = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(fd);
    return got && (flags & FS_APPEND_FL) != 0;
}

// Whether the file `out`, written in place with the bits it has, could be
// read by someone who may not read the input `in`. Its owner may read it
// whatever its bits say.
bool more_readers(const struct stat& out, const struct stat& in) {
    if ((in.st_mode & S_IROTH) != 0) return false;
    if ((out.st_mode & S_IROTH) != 0) return true;
    const bool input_group_reads = (in.st_mode & S_IRGRP) != 0 && out.st_gid == in.st_gid;
    if ((out.st_mode & S_IRGRP) != 0 && !input_group_reads) return true;
    return out.st_uid != in.st_uid && !input_group_reads;
}

}  // namespace

int descriptor_named(const std::string& name) {
    std::string path = name;
    for (int step = 0; step < MAX_LINKS; ++step) {
        if (const int fd = descriptor_link(path); fd >= 0) return fd;
        const std::optional<std::string> next = link_step(path);
        if (!next || next->empty()) return -1;
        path = *next;
    }
    return -1;
}

bool names_open_file(const std::string& name, int fd, struct stat& open_file) {
    struct stat named {};
    return ::fstat(fd, &open_file) == 0 && ::stat(name.c_str(), &named) == 0 && same_file(open_file, named);
}

OutputFile::OutputFile(const std::string& name, Options options, FileAt place)
    : name_(name), options_(std::move(options)), target_(name), place_(std::move(place)) {
    place_given_ = !place_.leaf.empty();
    if (place_given_) options_.follow_links = false;
}

// Makes `path` the file the output is written beside and named as, with its
// directory opened once: every later step reaches it through that.
void OutputFile::aim_at(const std::string& path) {
    target_ = path;
    if (place_given_ && path == name_) return;
    // A directory that cannot be opened leaves the whole path, on which
    // every step then fails as the open did.
    (void)place_file(path, place_);
}

OutputOpened OutputFile::create(const struct stat& input, int input_fd) {
    input_fd_ = input_fd;
    if (!place_given_) aim_at(name_);
    // A name that stands for nothing yet, not even a link, leads to no
    // descriptor, no stream and no file to keep: the new file is staged
    // beside it, as every later test would decide.
    if (name_is_free()) return stage(input);
    if (options_.only_files) {
        struct stat st {};
        if (!options_.replace && stat_at(place_, st)) return OutputOpened::exists;
        if (may_stage()) return stage(input);
        errno = lookup_error_ != 0 ? lookup_error_ : EPERM;
        return OutputOpened::failed;
    }
    const int held = descriptor_named(name_);
    held_ = held;
    struct stat open_file {};
    if (held >= 0 && holds_the_file(held, open_file)) return write_through(held, open_file);
    // A name that leads to a device, a FIFO or a socket (as /dev/stdout does
    // to a pipe) is written as it stands; a link to it is no file to
    // replace. Where existing outputs are to stay, only a character device
    // (a terminal, /dev/null), which keeps nothing, or one of the run's own
    // descriptors is written without leave.
    // A FIFO or socket that the options say to replace is no stream here:
    // under its own name, and not the run's, it is a file like any other.
    struct stat leads_to {};
    const bool streams =
        stat_at(place_, leads_to, true) && !S_ISDIR(leads_to.st_mode) && !replaceable_kind(leads_to.st_mode);
    if (!options_.replace && !(streams && (S_ISCHR(leads_to.st_mode) || held >= 0))) {
        struct stat st {};
        if (stat_at(place_, st)) return OutputOpened::exists;
    }
    if (streams) return write_in_place(input);
    if (!may_stage()) {
        // Where the name cannot be replaced by a rename, that is the reason;
        // where it could not even be looked up, the lookup's.
        errno = lookup_error_ != 0 ? lookup_error_ : EPERM;
        return write_in_place(input);
    }
    return stage(input);
}

// Whether the output name is one a new file may take and nothing stands
// under yet, not even a link that leads nowhere.
bool OutputFile::name_is_free() const {
    if (name_.empty() || name_.back() == '/') return false;
    struct stat st {};
    return !stat_at(place_, st) && errno == ENOENT;
}

// Makes the file that takes the output beside target_, which the checks
// before have found may be replaced by it, or may be made.
OutputOpened OutputFile::stage(const struct stat& input) {
    struct stat made {};
    fd_ = create_unnamed(place_, made);
    if (fd_ >= 0) {
        writing_ = Writing::unnamed;
    } else {
        // In an append-only directory a hidden name could never go again;
        // only a file without a name, linked under the output's own name at
        // the end, leaves nothing behind there.
        const int err = errno;
        const bool keeps_names = append_only(place_);
        errno = err;
        if (keeps_names) return write_in_place(input);
        fd_ = create_staging(place_, staging_);
        if (fd_ >= 0) writing_ = Writing::staged;
    }
    if (fd_ < 0) {
        // A directory that takes no new file still lets an existing output
        // be written in place. A file system without room for one does not:
        // the old contents would be gone before the new ones were known to
        // fit.
        if (!takes_no_new_file(errno)) return OutputOpened::failed;
        return write_in_place(input);
    }
    regular_ = true;
    // Only a file made under a hidden name, or given the owner of the file
    // it replaces, is not as the unnamed one was made.
    if (writing_ == Writing::staged || replaced_) {
        keep_the_owner(fd_);
        if (::fstat(fd_, &made) != 0) made.st_gid = static_cast<gid_t>(-1);
    }
    made_ = made;
    made_uid_ = made.st_uid;
    made_gid_ = made.st_gid;
    // The copy is never more open than the original, whatever its group.
    (void)carry_permissions(fd_, made.st_gid, input_fd_, input);
    return OutputOpened::ok;
}

bool OutputFile::close() {
    // A durable file's bytes are on the disk before any name leads to it,
    // so that no name ever stands for a file whose bytes a crash could lose.
    const bool named_here = writing_ == Writing::unnamed || writing_ == Writing::staged;
    if (options_.durable && regular_ && named_here && ::fsync(fd_) != 0) {
        const int err = errno;
        discard();
        errno = err;
        return false;
    }
    // Closed without a name, the file would be gone; a failure to name it
    // is reported by commit.
    if (writing_ == Writing::unnamed) name_the_unnamed();
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
}

bool OutputFile::sync_name() const { return sync_directory_of(place_); }

bool OutputFile::commit() {
    settled_ = true;
    if (naming_error_ != 0) {
        errno = naming_error_;
        return false;
    }
    if (writing_ != Writing::staged) return true;
    if (take_the_name()) return true;
    const int err = errno;
    (void)::unlinkat(place_.dir_fd(), staging_.c_str(), 0);
    errno = err;
    return false;
}

// Renames the staged file to target_. Over a file the checks found there,
// that is the point; a new output takes only a name still free, as the
// unnamed file's link does: a file that another process made under the name
// meanwhile was never checked, and is not replaced.
// Another output of the same run is never replaced: the run's outputs are
// looked at and added to under one lock, so that of two jobs aiming at one
// name the later always sees the earlier's file.
bool OutputFile::take_the_name() {
    RunOutputs* const run = made_ ? options_.run_outputs : nullptr;
    if (!replaced_) {
        if (run != nullptr) run->note(*made_);
        if (rename_to_free_target()) return true;
        const int err = errno;
        if (run != nullptr) run->forget(*made_);
        errno = err;
        return false;
    }
    std::unique_lock<std::mutex> lock;
    if (run != nullptr) {
        lock = std::unique_lock(run->naming);
        struct stat now {};
        if (stat_at(place_, now) && run->made_here(now)) {
            errno = EEXIST;
            return false;
        }
    }
    if (!rename_over_target()) return false;
    if (run != nullptr) run->add(*made_);
    return true;
}

bool OutputFile::rename_over_target() const {
    return ::renameat(place_.dir_fd(), staging_.c_str(), place_.dir_fd(), place_.leaf.c_str()) == 0;
}

bool OutputFile::rename_to_free_target() const {
    const int dir = place_.dir_fd();
    if (::renameat2(dir, staging_.c_str(), dir, place_.leaf.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system that renames only over whatever stands there (NFS)
    // still links a name only if it is free.
    if (::linkat(dir, staging_.c_str(), dir, place_.leaf.c_str(), 0) == 0) {
        (void)::unlinkat(dir, staging_.c_str(), 0);
        return true;
    }
    if (errno == EEXIST) return false;
    // One that does neither is left with the rename it has.
    return rename_over_target();
}

void OutputFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (settled_) return;
    settled_ = true;
    switch (writing_) {
        case Writing::nothing:
        case Writing::through_descriptor:
        case Writing::unnamed:  // gone with its descriptor
            return;
        case Writing::staged:
            ::unlinkat(place_.dir_fd(), staging_.c_str(), 0);
            return;
        case Writing::linked:
            ::unlinkat(place_.dir_fd(), place_.leaf.c_str(), 0);
            return;
        case Writing::in_place:
            if (!regular_) return;
            // A file the run made may go; one it found has lost its old
            // contents either way, and is left for its owner to see.
            const bool removed = !replaced_ && ::unlink(target_.c_str()) == 0;
            if (!removed && options_.left_incomplete) options_.left_incomplete(name_);
            return;
    }
}

bool OutputFile::take_another_name(std::string leaf) {
    if (fd_ < 0 || (writing_ != Writing::unnamed && writing_ != Writing::staged)) return false;
    target_ = directory_part(target_) + leaf;
    place_.leaf = std::move(leaf);
    replaced_.reset();
    return true;
}

// Whether descriptor `held`, which the output name leads to, is open for
// writing on the file that the name stands for (described in `open_file`),
// and that file is one to write through it: a regular file, or a socket,
// which cannot be opened by name at all. Pipes and devices are opened again
// by name, and so get a descriptor of their own.
bool OutputFile::holds_the_file(int held, struct stat& open_file) const {
    const int flags = ::fcntl(held, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return false;
    return names_open_file(name_, held, open_file) &&
           (S_ISREG(open_file.st_mode) || S_ISSOCK(open_file.st_mode));
}

// A file that the run was given open (the standard output as /dev/stdout, or
// /dev/fd/N) is written through that descriptor: it keeps the way the shell
// opened it, so that >> appends and nothing the file held is lost. As any
// stream, it is neither staged nor removed when the run fails.
OutputOpened OutputFile::write_through(int held, const struct stat& open_file) {
    fd_ = ::fcntl(held, F_DUPFD_CLOEXEC, 3);
    if (fd_ < 0) return OutputOpened::failed;
    writing_ = Writing::through_descriptor;
    regular_ = S_ISREG(open_file.st_mode);
    return OutputOpened::ok;
}

// Opens the output name itself. An existing regular file is emptied only
// once it has the input's permission bits, or bits that let no one read it
// who may not read the input, and only where the options let it be written
// in place at all.
OutputOpened OutputFile::write_in_place(const struct stat& input) {
    const int staging_error = errno;
    struct stat st {};
    bool existed = ::stat(name_.c_str(), &st) == 0;
    if (!options_.write_in_place && (!existed || replaceable_kind(st.st_mode))) {
        errno = staging_error;
        return OutputOpened::failed;
    }
    writing_ = Writing::in_place;
    fd_ = open_in_place(existed);
    // Made meanwhile by someone else, or gone meanwhile: opened as it is now,
    // and never emptied before the checks below.
    if (fd_ < 0 && (errno == EEXIST || errno == ENOENT)) fd_ = open_in_place(existed = !existed);
    if (fd_ < 0) return OutputOpened::failed;
    regular_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    if (!regular_) return OutputOpened::ok;
    if (existed) replaced_ = st;
    if (!carry_permissions(fd_, st.st_gid, input_fd_, input) && more_readers(st, input)) {
        ::close(fd_);
        fd_ = -1;
        settled_ = true;
        return OutputOpened::too_public;
    }
    if (::ftruncate(fd_, 0) != 0) return OutputOpened::failed;
    return OutputOpened::ok;
}

int OutputFile::open_in_place(bool existing) const {
    return ::open(name_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (existing ? 0 : O_CREAT | O_EXCL), 0600);
}

// Gives the staged file `fd` the owner and group of the file it is to
// replace, as writing that file in place would leave them. Only the
// superuser may give a file another owner; anyone may give it one of their
// own groups. What the run may not give, the new file keeps from the user
// running it: the alternative, a write in place, would lose the old contents
// to a failed run.
void OutputFile::keep_the_owner(int fd) const {
    if (!replaced_) return;
    if (::fchown(fd, replaced_->st_uid, replaced_->st_gid) != 0)
        (void)::fchown(fd, static_cast<uid_t>(-1), replaced_->st_gid);
}

// Whether the output can be written beside the file it names and renamed
// over it: a regular file or a name not taken yet, either of them reached
// through any symbolic links, in a directory that lets a name be replaced.
// Devices, FIFOs and files mounted on are written as they stand. An existing
// file must accept writing, as it would if it were written in place.
bool OutputFile::may_stage() {
    if (name_.empty() || name_.back() == '/') return false;
    struct stat st {};
    if (!options_.follow_links) {
        // The name itself is replaced, a link as much as a file.
        if (!stat_at(place_, st)) return name_may_be_new(errno);
        const bool replaceable = replaceable_kind(st.st_mode) || S_ISLNK(st.st_mode) ||
                                 (options_.only_files && !S_ISDIR(st.st_mode));
        if (!replaceable || !may_replace(st) || is_mount_point(place_)) return false;
        replaced_ = st;
        return true;
    }
    // Whether the name's links may be followed at all is the system's to
    // say: it refuses a link that someone else planted in a shared directory
    // such as /tmp (fs.protected_symlinks). Such a name is opened as it
    // stands, and the system says why not. The links are followed by hand
    // only to learn where the file lies.
    struct stat named {};
    const bool exists = ::stat(name_.c_str(), &named) == 0;
    if (!exists && errno != ENOENT) return name_may_be_new(errno);
    const std::string followed = follow_links(name_);
    if (!followed.empty()) aim_at(followed);
    const bool found = !followed.empty() && stat_at(place_, st);
    const int err = errno;
    // Unless the links lead nowhere a file could be, or changed meanwhile,
    // they lead where the system's walk went.
    if (followed.empty() || found != exists || (found && !same_file(st, named))) {
        aim_at(name_);
        return false;
    }
    if (!found) return name_may_be_new(err);
    if (!replaceable_kind(st.st_mode) || !may_replace(st) || is_mount_point(place_)) return false;
    // Written in place, the file would have to take writing. A program that
    // is running cannot be opened for writing, but it can be replaced: the
    // running copy keeps the old file. A FIFO is not opened to see: that
    // would wait for its reader.
    if (!options_.write_in_place || !S_ISREG(st.st_mode)) {
        replaced_ = st;
        return true;
    }
    const int fd =
        ::openat(place_.dir_fd(), place_.leaf.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0 && errno != ETXTBSY) return false;
    if (fd >= 0) ::close(fd);
    replaced_ = st;
    return true;
}

// Whether a name whose lookup failed with `err` may take a new file: only
// where nothing stands under it (ENOENT). Any other failure is kept as the
// reason the output cannot be made.
bool OutputFile::name_may_be_new(int err) {
    if (err == ENOENT) return true;
    lookup_error_ = err;
    return false;
}

// Whether the existing file `file` at target_ may be renamed over. In a
// sticky directory only the file's owner, the directory's owner or the
// superuser may; anyone else who may write the file has it written in place.
// In an append-only directory no one may.
bool OutputFile::may_replace(const struct stat& file) const {
    struct stat st {};
    const int dir = open_holder(place_);
    if (dir < 0) return false;
    const bool looked = ::fstat(dir, &st) == 0;
    ::close(dir);
    if (!looked || append_only(place_)) return false;
    const uid_t me = ::geteuid();
    return (st.st_mode & S_ISVTX) == 0 || me == 0 || file.st_uid == me || st.st_uid == me;
}

// Whether an existing file of this kind is replaced by the new one, rather
// than written as it stands: a regular file, and a FIFO or a socket where
// the options say so and the name is not one of the run's descriptors. A
// FIFO written as it stands waits for a reader, and what it passes on is
// gone; a socket cannot be opened by name at all.
bool OutputFile::replaceable_kind(mode_t mode) const {
    return S_ISREG(mode) ||
           (options_.replace_fifos_and_sockets && held_ < 0 && (S_ISFIFO(mode) || S_ISSOCK(mode)));
}

// Gives the unnamed file a name before it is closed. A new output is linked
// straight under its own name: there is then no moment at which a complete
// copy stands under a name of its own. An existing one gets a hidden name,
// to be renamed over it.
void OutputFile::name_the_unnamed() {
    if (!replaced_) {
        // Noted as one of the run's outputs before it has the name: a job
        // that finds it there then sees whose file it is.
        RunOutputs* const run = made_ ? options_.run_outputs : nullptr;
        if (run != nullptr) run->note(*made_);
        if (link_unnamed(fd_, place_, place_.leaf)) {
            writing_ = Writing::linked;
            return;
        }
        // A file that took the name during the run was not there to be
        // checked: it is not replaced.
        naming_error_ = errno;
        if (run != nullptr) run->forget(*made_);
        return;
    }
    if (name_unnamed(fd_, place_, staging_))
        writing_ = Writing::staged;
    else
        naming_error_ = errno;
}

}  // namespace vornaki
