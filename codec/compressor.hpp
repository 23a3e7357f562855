// Greedy LZW over the code dictionary, writing 13-bit codes.
#pragma once

#include <cstdint>

#include "codec/workspace.hpp"

namespace vornaki {

// Compresses everything the source delivers into the code stream, finishing
// word included; the container header is the caller's. Starts the workspace
// afresh. On failure the sink may hold part of the stream.
CompressResult compress_stream(ByteSource& source, ByteSink& sink, CodecWorkspace& ws);

}  // namespace vornaki
