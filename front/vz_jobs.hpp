// The work vz does on one file: compress, expand, test or list it. A job
// writes nothing to the console itself: it hands back what is to be shown,
// so that jobs running at once still report in the order of the files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vornaki/vornaki.hpp>

#include "files/directory.hpp"
#include "files/file_io.hpp"
#include "files/output_file.hpp"
#include "front/vz_options.hpp"

namespace vornaki {

// What one thread works with: a run's tables and blocks, made once and used
// for every file the thread takes.
struct VzWorker {
    VzWorker() : codec(std::nothrow), blocks(new (std::nothrow) SystemBlocks) {}
    bool ready() const { return codec.ready() && blocks != nullptr; }
    Codec codec;
    std::unique_ptr<SystemBlocks> blocks;
};

struct FileReport {
    int status = 0;                   // 0, 1, or 128 + the signal that stopped it
    std::string errors;               // lines for standard error
    std::string listing;              // a line for standard output (-l)
    bool output_broken = false;       // standard output can take no more
    bool listed = false;              // the listing holds a file's line
    std::uint64_t packed_nbytes = 0;  // for the totals of -l
    std::uint64_t orig_nbytes = 0;
    bool passed_over = false;  // --any-name: not in the format, left alone
    bool damaged = false;      // found damaged (and named in `errors`)
    // Found by a walk, and no regular file once opened (a device bound over
    // it by a mount): passed over, as the walk passes over any such file.
    bool not_a_file = false;
};

// The directory that --output-dir-mirror or --output-dir-flat names, made
// and opened once for the run: every output is reached from it one name at
// a time, never by a path.
struct OutputTree {
    SharedDirectory root;  // null when outputs lie beside their inputs
    std::string shown;     // the directory as given, ending in '/'
};

// Makes (with the directories above it, as the user's own path) and opens
// the directory the options name; false with errno set.
bool open_output_tree(const VzOptions& options, OutputTree& tree);

// A file a run works on, as the command line gave it or the walk of a
// directory found it.
struct VzFile {
    std::string name;             // as shown; "-" for standard input
    FileAt place;                 // its directory, held open, and its name there
    int place_error = 0;          // why its directory could not be opened
    bool given_by_name = true;    // named on the command line, not met in a walk
    std::string walk_error = {};  // what the walk met there, where not place_error's text
};

// The name given on the command line, its directory opened now.
VzFile given_file(const std::string& name);

// Works on `file` as the options say. Progress is shown on a terminal only
// when `show_progress`. `outputs` are the outputs of the run's other jobs,
// which this one never replaces; `tree` is where they go, if not beside
// their inputs.
FileReport run_vz_job(const VzOptions& options, const VzFile& file, VzWorker& worker, bool show_progress,
                      RunOutputs& outputs, const OutputTree& tree);

// The heading of -l, and its line of totals.
std::string list_heading();
std::string list_totals(std::uint64_t packed_nbytes, std::uint64_t orig_nbytes);

// The share of `orig` that packing it into `packed` saved, as gzip shows it:
// "48.21%", cut to two decimals; negative where the file grew.
std::string saved_percent(std::uint64_t packed, std::uint64_t orig);

// Whether `name` ends in `suffix`, in any case of its letters.
bool has_suffix(const std::string& name, const std::string& suffix);

// `name` less `suffix` where it ends in it (in any case) and holds more
// than it: the name an expansion takes. Otherwise `name` itself.
std::string without_suffix(const std::string& name, const std::string& suffix);

// `text` with its letters in capitals, as a DOS disk names files.
std::string in_capitals(std::string text);

// A line "vz: NAME: reason", the name quoted where it holds control
// characters.
std::string vz_complaint(const std::string& name, const std::string& reason);

}  // namespace vornaki
