#include "files/transfer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "files/permissions.hpp"

namespace vornaki {
namespace {

TransferEnd stopped(TransferStep step, int err = 0) { return {step, err}; }

// Whether two descriptions are of one file, not written or renamed over
// since the first was taken.
bool unchanged(const struct stat& now, const struct stat& then) {
    return same_file(now, then) && now.st_size == then.st_size && now.st_mtim.tv_sec == then.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == then.st_mtim.tv_nsec && now.st_ctim.tv_sec == then.st_ctim.tv_sec &&
           now.st_ctim.tv_nsec == then.st_ctim.tv_nsec;
}

}  // namespace

void FileTransfer::keep_the_owner() {
    const struct stat& in = input_.file.st;
    if (!output_.owns_metadata() || input_.file.fd < 0) return;
    if (output_.made_with_owner(in.st_uid, in.st_gid)) return;
    const int out = output_.fd();
    if (::fchown(out, in.st_uid, in.st_gid) != 0 && ::fchown(out, static_cast<uid_t>(-1), in.st_gid) != 0)
        return;
    // With the input's group, the file may have the input's group bits and
    // ACL.
    (void)carry_permissions(out, in.st_gid, input_.file.fd, in);
}

bool FileTransfer::set_times(const struct timespec (&times)[2]) {
    return !output_.owns_metadata() || ::futimens(output_.fd(), times) == 0;
}

TransferEnd FileTransfer::close() {
    if (!output_.close()) return stopped(TransferStep::close, errno);
    return {};
}

TransferEnd FileTransfer::complete() {
    if (!output_.commit())
        return stopped(errno == EEXIST ? TransferStep::name_taken : TransferStep::name, errno);
    const bool owns = output_.owns_metadata();
    if (owns && (rules_.durable || rules_.remove_input) && !output_.sync_name())
        return stopped(TransferStep::durable, errno);
    if (!rules_.remove_input || input_.place.leaf.empty()) return {};
    // Only a file that now holds the data stands in for the input; a device
    // or a pipe keeps nothing of it.
    if (!owns) return stopped(TransferStep::not_own_file);
    if (!input_unchanged()) return stopped(TransferStep::input_changed);
    if (::unlinkat(input_.place.dir_fd(), input_.place.leaf.c_str(), 0) != 0)
        return stopped(TransferStep::remove, errno);
    return {};
}

// Whether the input's name still stands for the file that was read, as it
// was when it was opened: a file that another process renamed over it, or
// wrote to, is not the one whose output is in place. (A link that was
// followed is removed itself; the file it leads to is the one compared.)
bool FileTransfer::input_unchanged() const {
    struct stat named {};
    struct stat open_now {};
    return stat_at(input_.place, named, input_.followed_link) && unchanged(named, input_.file.st) &&
           ::fstat(input_.file.fd, &open_now) == 0 && unchanged(open_now, input_.file.st);
}

}  // namespace vornaki
