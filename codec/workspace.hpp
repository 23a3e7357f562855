// Everything one compression or expansion works on, owned by the run and
// reused by nothing else at the same time.
#pragma once

#include <cstdint>

#include "codec/dictionary.hpp"
#include "codec/update.hpp"
#include "files/buffers.hpp"

namespace vornaki {

struct CodecWorkspace {
    CodeDictionary dict;
    CodingState state;
    InputBuffer in;
    OutputBuffer out;
};

// Puts the workspace in the state every stream starts from: roots only, the
// first reuse search at 256, no strings, empty buffers. A stream made from any
// other start state could not be read back.
void start_run(CodecWorkspace& ws);

}  // namespace vornaki
