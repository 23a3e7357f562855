#include "codec/stream/expansion_run.hpp"

namespace vornaki {

std::uint64_t code_stream_offset(std::uint64_t code_index) {
    const std::uint64_t bit = code_index * CODE_BITS;
    // Words are little-endian and filled from their top bit: the first eight
    // bits of a word sit in its second byte.
    return 2 * (bit / 16) + ((bit % 16) < 8 ? 1 : 0);
}

bool ExpansionRun::damaged(DamageKind kind, std::uint64_t at, std::uint64_t offset) {
    if (!intact) return false;
    intact = false;
    result.damage = {.kind = kind, .code_index = at, .stream_offset = offset};
    return true;
}

void ExpansionRun::check_end(std::uint64_t ncodes) {
    const unsigned need = 16 - static_cast<unsigned>((ncodes * CODE_BITS) % 16);
    if (reader.pending_bits() < need && !reader.load_word()) {
        if (!reader.failed()) damaged(DamageKind::bad_end, ncodes, code_stream_offset(ncodes));
        return;
    }
    if (reader.lone_byte() || reader.take_bits(need) != 0) {
        damaged(DamageKind::bad_end, ncodes, code_stream_offset(ncodes));
        return;
    }
    // Whatever follows is the caller's to judge, where the source can take
    // back what was read of it; otherwise it is padding, and only counted.
    if (reader.give_back()) return;
    // What the reader took past the fill is padding too: whole words.
    result.trailing_nbytes = reader.pending_bits() / 8 + reader.drain();
}

ExpandResult ExpansionRun::finish() {
    if (reader.failed()) result.status = CodecStatus::read_failed;
    if (result.status == CodecStatus::ok && !flush_output(out, sink))
        result.status = CodecStatus::write_failed;
    result.out_nbytes = out.out_total;
    return result;
}

}  // namespace vornaki
