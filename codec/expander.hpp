// Rebuilds the bytes of a code stream and proves, as it goes, that the stream
// is the one the compressor writes for them.
#pragma once

#include <cstdint>

#include "codec/stream/expansion_run.hpp"
#include "codec/workspace.hpp"

namespace vornaki {

// Expands the code stream the source delivers (the bytes after the header)
// into at most orig_size bytes. A damaged stream is expanded as far as its
// codes go; the first damage is reported, never a false one for a stream the
// compressor wrote. Starts the workspace afresh.
ExpandResult expand_stream(ByteSource& source, ByteSink& sink, std::uint32_t orig_size, CodecWorkspace& ws);

}  // namespace vornaki
