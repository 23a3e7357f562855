// The two modes of the program, over files and the console.
#pragma once

#include <vornaki/vornaki.hpp>

#include "files/file_io.hpp"
#include "front/command_line.hpp"
#include "front/console.hpp"

namespace vornaki {

inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

struct Run {
    const CommandFields& fields;
    const ModeFlags& flags;
    Console& console;
    Codec& codec;
    SystemBlocks& blocks;
};

// /C: compresses input_name into output_name and reports the sizes and ratio.
// Returns the process exit status.
int compress_file(Run& run);

// /D: checks and expands input_name into output_name, restores its date and
// time, and reports the sizes. Returns the process exit status.
int expand_file(Run& run);

}  // namespace vornaki
