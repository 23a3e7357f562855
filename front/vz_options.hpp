// The command line of vz, unvz and vzcat, in the conventions of gzip, xz
// and zstd.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vornaki {

enum class VzMode { compress, expand, test, list };

// Where outputs go when not beside their inputs: under a directory at the
// input's path (--output-dir-mirror), or in it by their last name alone
// (--output-dir-flat).
enum class OutputDirKind { none, mirror, flat };

struct VzOptions {
    VzMode mode = VzMode::compress;
    bool to_stdout = false;     // -c
    std::string output_name;    // -o, empty when not given
    bool remove_input = false;  // --rm
    bool synchronous = false;   // --synchronous
    bool force = false;         // -f
    bool recursive = false;     // -r
    std::string suffix = ".vz";
    unsigned threads = 0;   // -T; 0 for one per core
    int verbosity = 1;      // 0 with -q, 2 with -v
    bool any_name = false;  // --any-name: files taken by their content
    OutputDirKind output_dir_kind = OutputDirKind::none;
    std::string output_dir;          // for --output-dir-mirror and --output-dir-flat
    std::vector<std::string> files;  // "-" is standard input
};

struct VzCommand {
    enum class Action { run, help, version, usage_error };
    Action action = Action::run;
    VzOptions options;
    std::string error;  // for usage_error: the line to show, without "vz: "
};

// The arguments after the program name; `program` is the name it was
// started under (a path is allowed), which chooses the mode of unvz and
// vzcat.
VzCommand parse_vz_command(std::string_view program, const std::vector<std::string>& args);

// The text of --help.
std::string_view vz_help_text();

}  // namespace vornaki
