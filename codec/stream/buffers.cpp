/*
 * Fills the input buffer from the source and empties the output buffer into the sink;
 * append_output flushes whenever it fills, so success leaves room for more.
 */
#include "codec/stream/buffers.hpp"

#include <algorithm>
#include <cstring>

namespace vornaki {

bool refill_input(InputBuffer& in, ByteSource& source) {
    in.in_pos = 0;
    const std::ptrdiff_t got = source.read(in.data.data(), BUFFER_SIZE);
    // A source that claims more than the buffer holds has failed too: those
    // bytes cannot be there.
    if (got < 0 || got > static_cast<std::ptrdiff_t>(BUFFER_SIZE)) {
        in.in_count = 0;
        return false;
    }
    in.in_count = static_cast<std::uint16_t>(got);
    in.in_total += static_cast<std::uint64_t>(got);
    // Only a short read marks the end: after exactly 8000 bytes, one more refill must deliver 0.
    if (static_cast<std::size_t>(got) < BUFFER_SIZE) in.input_ended = true;
    return true;
}

bool flush_output(OutputBuffer& out, ByteSink& sink) {
    const std::uint16_t n = out.out_fill;
    // Cleared before the write, so bytes the sink refuses are not offered again, and out_total
    // leaves them out.
    out.out_fill = 0;
    if (n == 0) return true;
    if (!sink.write(out.data.data(), n)) return false;
    out.out_total += n;
    return true;
}

bool append_output(OutputBuffer& out, ByteSink& sink, const std::uint8_t* src, std::size_t n) {
    while (n != 0) {
        const std::size_t m = std::min(n, BUFFER_SIZE - out.out_fill);
        std::memcpy(out.data.data() + out.out_fill, src, m);
        out.out_fill = static_cast<std::uint16_t>(out.out_fill + m);
        src += m;
        n -= m;
        if (out.out_fill == BUFFER_SIZE && !flush_output(out, sink)) return false;
    }
    return true;
}

}  // namespace vornaki
