// Everything one compression or expansion works on, owned by the run and
// reused by nothing else at the same time.
#pragma once

#include <cstdint>

#include "codec/fast/compress_tables.hpp"
#include "codec/fast/expand_tables.hpp"
#include "codec/fast/output_window.hpp"
#include "codec/reference/dictionary.hpp"
#include "codec/reference/update.hpp"
#include "codec/shadow.hpp"
#include "codec/stream/buffers.hpp"

namespace vornaki {

// What every run uses comes first, the large tables after it: a run touches
// the pages of only the tables it uses, and of those only what it reaches.
// The CodeDictionary, which a run builds only when the fast tables hand it
// over, comes last, so that all the rest lies within the first 2 MiB (see
// new_workspace in lib/vornaki.cpp).
struct CodecWorkspace {
    // The fast tables hand a run over to the CodeDictionary after this
    // many codes (0: from the first): the same result, more slowly; for
    // checking the two, and the hand-over between them, against each other.
    std::uint64_t fast_code_limit = UINT64_MAX;
    CodingState state;
    // Set once compress_tables have been set up: from then on they hold
    // what the last run left, which the next one takes back (see
    // start_compress_tables). It lies in the padding after the state, so
    // the buffers and tables keep their places.
    bool compress_tables_set = false;
    InputBuffer in;
    OutputBuffer out;
    CompressTables compress_tables;
    ExpandTables expand_tables;
    std::array<std::uint8_t, HISTORY_SIZE + HISTORY_SLACK> history;
    CodeDictionary dict;
#if VORNAKI_SHADOW_CHECK
    ShadowCheck shadow;
#endif
};

// Puts the workspace in the state every stream starts from: roots only, the
// first reuse search at 256, no strings, empty buffers. A stream made from any
// other start state could not be read back.
void start_run(CodecWorkspace& ws);

}  // namespace vornaki
