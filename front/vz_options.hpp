// The command line of vz, unvz and vzcat, in the conventions of gzip, xz
// and zstd.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vornaki {

enum class VzMode { compress, expand, test, list };

struct VzOptions {
    VzMode mode = VzMode::compress;
    bool to_stdout = false;     // -c
    std::string output_name;    // -o, empty when not given
    bool remove_input = false;  // --rm
    bool synchronous = false;   // --synchronous
    bool force = false;         // -f
    bool recursive = false;     // -r
    std::string suffix = ".vz";
    unsigned threads = 0;            // -T; 0 for one per core
    int verbosity = 1;               // 0 with -q, 2 with -v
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
