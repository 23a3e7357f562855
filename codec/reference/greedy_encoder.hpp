// The compressor's rule, over any dictionary: greedy matching down the
// trie, one code per longest match, each followed by the update. The fast
// tables and the reference dictionary run the same loop.
#pragma once

#include <array>
#include <cstdint>

#include "codec/reference/rules.hpp"
#include "codec/stream/buffers.hpp"
#include "codec/stream/code_packer.hpp"

namespace vornaki {

// Where the encoder stands in the input between the two dictionaries.
struct EncoderPosition {
    unsigned pos;    // in the input buffer
    unsigned count;  // bytes the buffer holds
    unsigned c;      // the byte in hand, the first of the next string
    bool stream_done = false;
};

enum class EncodeEnd { done, hand_over, read_failed, write_failed };

// Greedy matching down the trie, one code per longest match, then the update,
// which `update(prev, prev_len, head, len)` runs for the code before and the
// one just sent (its length and first bytes) and which returns false when the
// dictionary can no longer answer. The dictionary answers through
// lookup_root(dict, root, byte), lookup(dict, parent, byte) and
// prefetch_match(dict, root, byte), found beside its type. Stops at the end of the input, after such
// an update, or after `updates` updates; the CodeDictionary then takes over.
// The strings sent are kept in locals, and in `cs` only when it stops.
template <typename Dict, typename Update>
inline EncodeEnd encode(Dict& dict, Update update, std::uint64_t updates, EncoderPosition& at,
                        InputBuffer& in, ByteSource& source, CodingState& cs, CodePacker& packer) {
    // The buffer position lives in locals: stores of bytes may alias
    // anything, and would otherwise force it back to memory every byte.
    unsigned pos = at.pos;
    unsigned count = at.count;
    unsigned c = at.c;
    bool stream_done = at.stream_done;
    Code last = cs.cur_code;
    unsigned last_len = cs.cur_len;
    auto leave = [&](EncodeEnd end) {
        at = {pos, count, c, stream_done};
        cs.cur_code = last;
        cs.cur_len = static_cast<std::uint16_t>(last_len);
        return end;
    };
    while (!stream_done) {
        const Code prev = last;
        const unsigned prev_len = last_len;
        Code cur = static_cast<Code>(c);
        unsigned len = 1;
        // Only the first bytes feed the update; a longer string is known by
        // its code. They are read where they lie in the input buffer, from
        // `start` on, the byte in hand being the first. A refill in the
        // middle of the string carries them over first, into `carried`.
        unsigned start = pos - 1;
        std::array<std::uint8_t, UPDATE_BYTES> carried;
        unsigned ncarried = 0;  // never 0 again once a refill came
        auto carry = [&](unsigned end) {
            const unsigned n = std::min(end - start, UPDATE_BYTES - ncarried);
            std::copy_n(in.data.begin() + start, n, carried.begin() + ncarried);
            ncarried += n;
        };
        // The next input byte into c; false at the end of the input (or when
        // a read failed, which `failed` then says).
        bool failed = false;
        auto next_byte = [&] {
            if (pos >= count) {
                if (in.input_ended) return false;
                // Every byte read from this buffer belongs to the string.
                carry(count);
                if (!refill_input(in, source)) {
                    failed = true;
                    return false;
                }
                pos = 0;
                start = 0;
                count = in.in_count;
                if (count == 0) return false;
            }
            c = in.data[pos++];
            return true;
        };
        // The first step from the root, then down the trie; the byte that
        // finds no child starts the next string.
        bool more = next_byte();
        for (Code t = more ? lookup_root(dict, cur, c) : NIL_CODE; t != NIL_CODE; t = lookup(dict, cur, c)) {
            cur = t;
            ++len;
            more = next_byte();
            if (!more) break;
        }
        if (failed) return leave(EncodeEnd::read_failed);
        stream_done = !more;
        last = cur;
        last_len = len;
        if (!packer.put_code(cur)) return leave(EncodeEnd::write_failed);
        if (stream_done) break;
        // The byte in hand, the last read, is the next string's; the one
        // after it, when this buffer holds it, is that match's first step.
        if (pos < count) prefetch_match(dict, static_cast<Code>(c), in.data[pos]);
        const std::uint8_t* head = in.data.data() + start;
        if (ncarried != 0) [[unlikely]] {
            carry(pos - 1);
            head = carried.data();
        }
        if (!update(prev, prev_len, head, len) || --updates == 0) return leave(EncodeEnd::hand_over);
    }
    return leave(EncodeEnd::done);
}

}  // namespace vornaki
