// What one expansion has done so far, on whichever dictionary it runs: the
// reader of the code stream, the output, the count of codes and bytes, and
// the first damage seen. The fast tables start it, and the reference
// dictionary goes on with it when they hand over.
#pragma once

#include <cstdint>
#include <vornaki/vornaki.hpp>

#include "codec/stream/buffers.hpp"
#include "codec/stream/code.hpp"
#include "codec/stream/code_reader.hpp"

namespace vornaki {

// Offset in the code stream of the byte that holds the first bit of code
// number `code_index`.
std::uint64_t code_stream_offset(std::uint64_t code_index);

struct ExpansionRun {
    ExpansionRun(InputBuffer& in, ByteSource& source, OutputBuffer& out_buffer, ByteSink& out_sink,
                 std::uint32_t size)
        : reader(in, source), out(out_buffer), sink(out_sink), orig_size(size) {}

    CodeReader reader;
    OutputBuffer& out;
    ByteSink& sink;
    const std::uint32_t orig_size;
    ExpandResult result;
    bool intact = true;
    std::uint64_t produced = 0;  // bytes restored
    std::uint64_t index = 0;     // of the code in hand
    Code code = 0;               // the code in hand

    // Records the damage where none was seen before; false if some was.
    bool damaged(DamageKind kind, std::uint64_t at, std::uint64_t offset);

    // After the last of `ncodes` real codes: zero fill bits to the end of its
    // word, or a whole word of zeros when it ended on a word boundary.
    // Anything after that goes back to a source that takes it, or else is
    // padding and only counted.
    void check_end(std::uint64_t ncodes);

    // The result, once the output buffer has gone to the sink.
    ExpandResult finish();
};

}  // namespace vornaki
