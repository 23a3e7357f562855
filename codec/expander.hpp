// Rebuilds the bytes of a code stream and proves, as it goes, that the stream
// is the one the compressor writes for them.
#pragma once

#include <cstdint>

#include "codec/workspace.hpp"

namespace vornaki {

// The first way in which a stream differs from every stream the compressor
// writes.
enum class DamageKind {
    none,
    unknown_code,     // a code the dictionary does not hold at that point
    not_longest,      // the compressor would have sent a longer string
    past_size,        // a code spells bytes beyond the stored size
    ends_early,       // the stream ends before the stored size is restored
    bad_end,          // the stream does not end as the compressor ends it
    endless_chain,    // a code's chain never reaches a root
};

// Text for a damage kind, for messages.
const char* damage_text(DamageKind kind);

struct Damage {
    DamageKind kind = DamageKind::none;
    std::uint64_t code_index = 0;   // the code at which it was seen, from 0
    std::uint64_t byte_offset = 0;  // where that code starts, counting from the container's first byte
};

struct ExpandResult {
    CodecStatus status = CodecStatus::ok;
    std::uint64_t out_nbytes = 0;       // bytes handed to the sink
    Damage damage;                      // kind none when the stream is intact
    std::uint64_t trailing_nbytes = 0;  // bytes after the end of an intact stream
    bool intact() const { return status == CodecStatus::ok && damage.kind == DamageKind::none; }
};

// Offset in the container file of the byte that holds the first bit of code
// number `code_index` (the 12-byte header comes first).
std::uint64_t code_byte_offset(std::uint64_t code_index);

// Expands the code stream the source delivers (the bytes after the header)
// into at most orig_size bytes. A damaged stream is expanded as far as its
// codes go; the first damage is reported, never a false one for a stream the
// compressor wrote. Starts the workspace afresh.
ExpandResult expand_stream(ByteSource& source, ByteSink& sink, std::uint32_t orig_size,
                           CodecWorkspace& ws);

}  // namespace vornaki
