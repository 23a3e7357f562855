// The output file of a run, written so that a failed run leaves nothing of
// its own behind and a file the output name held before stays whole.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "files/directory.hpp"

namespace vornaki {

// The descriptor that `name` leads to through links such as /dev/stdout,
// /dev/fd/3 or /proc/self/fd/1; -1 when it leads to none.
int descriptor_named(const std::string& name);

// Whether `name` stands for the file that descriptor `fd` has open, which
// `open_file` then describes.
bool names_open_file(const std::string& name, int fd, struct stat& open_file);

// How an output was opened, or why not.
enum class OutputOpened {
    ok,
    failed,      // errno says why
    exists,      // the name is taken and the output may not replace it
    too_public,  // written in place, it would be readable by more people than the input
};

// The outputs that the jobs of one run have made, which no later job of the
// same run may replace: two inputs that expand to one name would otherwise
// leave only the second, and with both inputs removed the first is lost.
class RunOutputs {
public:
    // Gives a replacing rename the run to itself while it looks at what
    // stands at the name and takes it. A new file is noted as the run's
    // before it takes a free name, so that a replacing job that finds it
    // there knows it; taking a free name needs no lock, and the jobs do not
    // wait on one another for it.
    std::mutex naming;
    // All three under `naming`.
    bool made_here(const struct stat& st) const { return made_.count({st.st_dev, st.st_ino}) != 0; }
    void add(const struct stat& st) { made_.insert({st.st_dev, st.st_ino}); }
    void remove(const struct stat& st) { made_.erase({st.st_dev, st.st_ino}); }

    // The same, each under the lock.
    void note(const struct stat& st) {
        std::lock_guard lock(naming);
        add(st);
    }
    void forget(const struct stat& st) {
        std::lock_guard lock(naming);
        remove(st);
    }

private:
    struct FileHash {
        std::size_t operator()(const std::pair<dev_t, ino_t>& id) const {
            return std::hash<ino_t>()(id.second) ^ (std::hash<dev_t>()(id.first) << 1);
        }
    };
    // Looked up and added to under `naming` by every job: a hash keeps the
    // lock's hold short however many files a run makes.
    std::unordered_set<std::pair<dev_t, ino_t>, FileHash> made_;
};

// The output of a run. A regular file is written without a name (or, where
// the file system cannot do that, under a hidden name of its own) beside the
// output, and takes the output's name only once the run has succeeded: a new
// output is linked straight under its name, an existing one is replaced by a
// rename. Unless committed, what the run wrote is removed again when it
// fails, so a partial file is never left behind; a file without a name needs
// no removal, so not even a run killed outright leaves one, unless it dies
// between naming the file and renaming it over an older one. A file the run
// was given open, and named through its descriptor, is instead written
// through it as a stream, and only written: its mode, owner and times stay
// as the shell left them.
//
// Where the directory takes no new file (its permissions, a read-only or
// append-only file system or directory, a name too long to add to) an
// existing output is written in place; such a file that a failed run cannot
// remove is reported through `left_incomplete`.
class OutputFile {
public:
    struct Options {
        // Whether an existing file under the name may be replaced.
        bool replace = true;
        // Whether an existing regular file that cannot be replaced by a
        // rename is written in place instead (losing its old contents if
        // the run fails), and an existing file is replaced only where it may
        // be written, as in place. Otherwise the run fails with the reason.
        bool write_in_place = true;
        // Whether a symbolic link as the output is written through, to the
        // file it leads to, or replaced itself.
        bool follow_links = true;
        // Whether an existing FIFO or socket under the name (not one of the
        // run's own descriptors) is replaced as a regular file is, or opened
        // and written as it stands (a FIFO then waits for its reader).
        bool replace_fifos_and_sockets = false;
        // Called with the output's name when a failed run leaves a file it
        // wrote in place, whose old contents are gone.
        std::function<void(const std::string&)> left_incomplete = nullptr;
        // Whether the file's bytes reach the disk before it takes its name,
        // and its name before commit returns (fsync of both).
        bool durable = false;
        // The run's other outputs, which this one does not replace; none
        // for a run of one file.
        RunOutputs* run_outputs = nullptr;
        // Whether the output is only ever a new regular file under its
        // name, as one made beside its input is: whatever stands there (a
        // link, a device, a FIFO, a socket, even a link to one of the run's
        // own descriptors) is neither written through nor written in place,
        // but replaced, or refused as existing. Someone who may write the
        // directory can plant anything under such a name.
        bool only_files = false;
    };

    // `name` must outlive the object. `place` is where `name` lies, with its
    // directory held open, when the caller has it already; otherwise the
    // directory is opened when the output is made. Links are not followed
    // through a given place.
    OutputFile(const std::string& name, Options options, FileAt place = {});
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { discard(); }

    // Opens the output for the contents of `input` (a regular file's
    // description; its permission bits are given to the output, and the
    // access ACL of `input_fd`, the input open, where it is not -1).
    OutputOpened create(const struct stat& input, int input_fd = -1);

    int fd() const { return fd_; }

    // Whether the run owns the file's metadata: a regular file that it made
    // or replaces, and not one it was handed through a descriptor.
    bool owns_metadata() const { return regular_ && writing_ != Writing::through_descriptor; }

    // Whether the file the run made has this owner and group already, and so
    // has all of the input's permission bits.
    bool made_with_owner(uid_t uid, gid_t gid) const {
        return writing_ != Writing::in_place && made_uid_ == uid && made_gid_ == gid;
    }

    // Whether a commit would replace a file the output name held, which a
    // discard keeps as it was.
    bool replaces_a_file() const { return replaced_.has_value() && writing_ != Writing::in_place; }

    // Closes the file for good; false with errno set if the close failed.
    bool close();

    // Gives the written file the output's name; false with errno set if it
    // could not (EEXIST where another output of the run holds the name).
    // Nothing is removed after this. With `durable`, the name has reached
    // the disk when it returns true.
    bool commit();

    // Makes the name a commit gave the file reach the disk (fsync of its
    // directory); false with errno set.
    bool sync_name() const;

    // Removes what the run wrote, unless committed.
    void discard();

    // Makes the output, still open, take `leaf` in the same directory in
    // place of the name it was made for, and only while that is free:
    // whatever the first name would have replaced stays. The caller's name
    // (given at construction) must say it by now. False where the output is
    // written in place or through a descriptor, which have no other name.
    bool take_another_name(std::string leaf);

private:
    bool holds_the_file(int held, struct stat& open_file) const;
    OutputOpened write_through(int held, const struct stat& open_file);
    OutputOpened write_in_place(const struct stat& input);
    int open_in_place(bool existing) const;
    void keep_the_owner(int fd) const;
    bool name_is_free() const;
    void aim_at(const std::string& path);
    OutputOpened stage(const struct stat& input);
    bool may_stage();
    bool name_may_be_new(int err);
    bool may_replace(const struct stat& file) const;
    bool replaceable_kind(mode_t mode) const;
    void name_the_unnamed();
    bool take_the_name();
    bool rename_over_target() const;
    bool rename_to_free_target() const;

    // How the output is being written.
    enum class Writing {
        nothing,             // not opened (yet), or refused
        through_descriptor,  // a descriptor the run was given
        in_place,            // target_ itself, opened and written
        unnamed,             // a file without a name, to be named when closed
        linked,              // that file, linked under target_ itself
        staged,              // under a hidden name beside target_, renamed over it
    };

    const std::string& name_;
    Options options_;
    std::string target_;  // the file name_ stands for, its links followed
    FileAt place_;        // target_: its directory, held open, and its name there
    bool place_given_ = false;
    std::string staging_;                  // the hidden name in place_'s directory, when staged
    std::optional<struct stat> replaced_;  // the existing file at target_
    Writing writing_ = Writing::nothing;
    bool regular_ = false;  // what is written is a regular file
    bool settled_ = false;  // committed or discarded: nothing left to remove
    int naming_error_ = 0;
    int lookup_error_ = 0;  // why the output name could not be looked up
    // The owner and group of the file made beside target_.
    uid_t made_uid_ = static_cast<uid_t>(-1);
    gid_t made_gid_ = static_cast<gid_t>(-1);
    std::optional<struct stat> made_;  // the file made, when it is one
    int fd_ = -1;
    int input_fd_ = -1;
    int held_ = -1;  // the run's own descriptor that name_ leads to, if any
};

}  // namespace vornaki
