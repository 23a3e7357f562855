// The last steps of one file's road, which both command lines take: its
// owner, permissions and times, then closing the output, naming it, making
// it durable and removing the input. The order of these steps is what keeps
// a failure from losing data, so it is written here once: the input goes
// only after its output is complete, named, on the disk where that is asked
// for, and only while its name still stands for the file that was read.
#pragma once

#include <sys/stat.h>

#include <ctime>

#include "files/directory.hpp"
#include "files/file_io.hpp"
#include "files/output_file.hpp"

namespace vornaki {

// What the command lines differ in.
struct TransferRules {
    // Whether the output's name has reached the disk when complete() returns.
    bool durable = false;
    // Whether the input is removed once that is so.
    bool remove_input = false;
};

// Where the road stopped, and the system's reason (errno) where it has one.
enum class TransferStep {
    done,
    close,          // the last bytes or the close failed (a full disk)
    name,           // the output could not take its name
    name_taken,     // another output of the run, or another program, took it
    durable,        // the name may not be on the disk: the input is kept
    not_own_file,   // the output is a device or a pipe: the input is kept
    input_changed,  // the input's name holds another file now: it is kept
    remove,         // the input could not be removed
};

struct TransferEnd {
    TransferStep step = TransferStep::done;
    int err = 0;
    bool ok() const { return step == TransferStep::done; }
};

// The input as the road found it: the open file, where its name lies (empty
// for standard input), and whether that name is a link that was followed.
struct TransferInput {
    const InputFile& file;
    FileAt place;
    bool followed_link = false;
};

class FileTransfer {
public:
    FileTransfer(TransferInput input, OutputFile& output, TransferRules rules)
        : input_(std::move(input)), output_(output), rules_(rules) {}

    // Gives the output the input's owner and group, as far as the user
    // running may, and with the group the input's permission bits and ACL.
    void keep_the_owner();

    // Sets the output's times; false with errno set. A stream keeps its own.
    bool set_times(const struct timespec (&times)[2]);

    // Closes the output: its bytes are complete (and, durable, on the disk).
    TransferEnd close();

    // Names the closed output, makes the name durable where asked, and
    // removes the input where asked and it is still the file that was read.
    TransferEnd complete();

private:
    bool input_unchanged() const;

    TransferInput input_;
    OutputFile& output_;
    TransferRules rules_;
};

}  // namespace vornaki
