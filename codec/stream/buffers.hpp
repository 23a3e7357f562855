// The two 8000-byte buffers that move a run's bytes, over an abstract source
// and sink so that the same code serves files, memory and fuzzers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vornaki/vornaki.hpp>

namespace vornaki {

// Even, so that a 16-bit word of the code stream never straddles a refill or
// a flush.
inline constexpr std::size_t BUFFER_SIZE = 8000;

// The bytes of both buffers are written before they are read, and left
// uninitialised: the expander hands most of its output on from its window,
// and its output buffer's pages are then never touched.
struct InputBuffer {
    std::array<std::uint8_t, BUFFER_SIZE> data;
    std::uint16_t in_count = 0;  // bytes the last refill delivered
    std::uint16_t in_pos = 0;    // bytes taken from them so far
    bool input_ended = false;    // a refill delivered fewer than BUFFER_SIZE
    std::uint64_t in_total = 0;  // bytes delivered by all refills

    bool used_up() const { return in_pos >= in_count; }
};

struct OutputBuffer {
    std::array<std::uint8_t, BUFFER_SIZE> data;
    std::uint16_t out_fill = 0;   // bytes waiting
    std::uint64_t out_total = 0;  // bytes handed to the sink so far
};

// Reads the next bytes into the buffer. Returns false when the source fails;
// a failure is never taken for the end of the data.
bool refill_input(InputBuffer& in, ByteSource& source);

// Hands the waiting bytes to the sink. Returns false when the sink fails.
bool flush_output(OutputBuffer& out, ByteSink& sink);

// Appends n bytes to the output buffer, flushing it whenever it fills.
// Returns false when the sink fails.
bool append_output(OutputBuffer& out, ByteSink& sink, const std::uint8_t* src, std::size_t n);

}  // namespace vornaki
