// Everything one compression or expansion works on, owned by the run and
// reused by nothing else at the same time.
#pragma once

#include <cstdint>

#include "codec/compress_dictionary.hpp"
#include "codec/dictionary.hpp"
#include "codec/expand_dictionary.hpp"
#include "codec/update.hpp"
#include "files/buffers.hpp"

namespace vornaki {

// The most recent output of an expansion, from which it copies strings. A
// power of two, so that an output position maps to its place by a mask; the
// slack behind it lets a string be written in one piece where the window
// wraps, and whole 16-byte chunks be copied past a string's end.
inline constexpr std::size_t HISTORY_SIZE = std::size_t{1} << 20;
inline constexpr std::size_t HISTORY_SLACK = STRING_BUF_SIZE + 64;

struct CodecWorkspace {
    CodeDictionary dict;
    CompressDictionary compress_dict;
    ExpandDictionary expand_dict;
    std::array<std::uint8_t, HISTORY_SIZE + HISTORY_SLACK> history;
    // The lean dictionaries hand a run over to the CodeDictionary after this
    // many codes (0: from the first): the same result, more slowly; for
    // checking the two, and the hand-over between them, against each other.
    std::uint64_t lean_code_limit = UINT64_MAX;
    CodingState state;
    InputBuffer in;
    OutputBuffer out;
};

// Puts the workspace in the state every stream starts from: roots only, the
// first reuse search at 256, no strings, empty buffers. A stream made from any
// other start state could not be read back.
void start_run(CodecWorkspace& ws);

}  // namespace vornaki
