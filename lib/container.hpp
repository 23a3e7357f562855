// The container header and the DOS date and time are part of the public
// interface; this header is where the library's own files find them.
#pragma once

#include <vornaki/vornaki.hpp>

namespace vornaki {

// Where a code of a stream stands in a .vz file: the header comes first.
inline std::uint64_t in_file(std::uint64_t stream_offset) { return HEADER_SIZE + stream_offset; }

// Places the damage an expansion found in the .vz file its stream came from.
inline void locate_in_file(ExpandResult& result) {
    if (result.damage.kind != DamageKind::none)
        result.damage.byte_offset = in_file(result.damage.stream_offset);
}

}  // namespace vornaki
