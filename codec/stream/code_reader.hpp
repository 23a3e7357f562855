// The reading side of the code stream: 13-bit codes out of 16-bit
// little-endian words, through the input buffer.
#pragma once

#include <array>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/stream/buffers.hpp"
#include "codec/stream/code.hpp"

namespace vornaki {

// The four little-endian 16-bit words at `at` as one number, the first word
// in its top 16 bits.
inline std::uint64_t words_in_order(const std::uint8_t* at) {
#if defined(__SSE2__)
    const __m128i words = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_shufflelo_epi16(words, _MM_SHUFFLE(0, 1, 2, 3))));
#else
    std::uint64_t v = 0;
    for (unsigned i = 0; i < 4; ++i) v = (v << 16) | (unsigned{at[2 * i + 1]} << 8) | at[2 * i];
    return v;
#endif
}

// Reads 13-bit codes from 16-bit little-endian words, most significant bit
// first. The last code of a stream may be short: the bits that remain, taken
// as a number by themselves. The lone last byte of an odd-length stream (a
// file cut short) is the low byte of a word whose high byte, the first half
// of its bits, is missing: none of its bits follow on from the ones before,
// so it gives no bits at all, and the code it would have ended is short.
//
// Sixteen codes fill thirteen words exactly. Wherever such a block lies
// whole in the buffer with more of the stream after it, its codes are taken
// out together and handed out one by one: no test per code of whether bits
// are left, which would fail once every few codes in no pattern the rest of
// the work shows. Anything that asks where the reader stands first puts it
// back right after the last code handed out.
class CodeReader {
public:
    CodeReader(InputBuffer& in, ByteSource& source) : in_(&in), source_(&source) {}

    bool failed() const { return failed_; }
    bool stream_done() const { return stream_done_; }
    unsigned last_code_bits() const { return last_code_bits_; }
    bool lone_byte() {
        settle();
        return lone_byte_;
    }
    unsigned pending_bits() {
        settle();
        return bits_left_;
    }
    std::uint64_t stream_nbytes() {
        settle();
        return stream_nbytes_;
    }

    bool has_input() {
        settle();
        if (!in_->used_up()) return true;
        if (in_->input_ended) return false;
        if (!refill_input(*in_, *source_)) {
            failed_ = true;
            return false;
        }
        return in_->in_count != 0;
    }

    bool load_word() {
        if (!has_input()) return false;
        if (whole_word()) {
            take_word();
            return true;
        }
        ++in_->in_pos;
        lone_byte_ = true;
        stream_nbytes_ += 1;
        return false;
    }

    // The next code. Sets stream_done when the stream has no bits after it.
    Code get_code() {
        if (next_ < BLOCK_CODES) return block_[next_++];
        if (take_block()) return block_[next_++];
        while (bits_left_ < CODE_BITS && load_word()) {
        }
        if (bits_left_ >= CODE_BITS) {
            bits_left_ -= CODE_BITS;
            last_code_bits_ = CODE_BITS;
            if (bits_left_ == 0 && !has_input()) stream_done_ = true;
            return static_cast<Code>((bit_word_ >> bits_left_) & 0x1FFF);
        }
        last_code_bits_ = bits_left_;
        stream_done_ = true;
        const auto code = static_cast<Code>(bit_word_ & ((1u << bits_left_) - 1));
        bits_left_ = 0;
        return code;
    }

    // The next n bits (n <= pending_bits()).
    unsigned take_bits(unsigned n) {
        settle();
        bits_left_ -= n;
        return static_cast<unsigned>((bit_word_ >> bits_left_) & ((1u << n) - 1));
    }

    // Hands the source back what the reader holds past the bits it has
    // taken, on a word boundary: the bytes of the words still pending and
    // those of the buffer not reached. False, with nothing changed, when
    // the source does not take them.
    bool give_back() {
        settle();
        const unsigned from = in_->in_pos - bits_left_ / 8u;
        if (!source_->unread(in_->data.data() + from, in_->in_count - from)) return false;
        bit_word_ = 0;
        bits_left_ = 0;
        in_->in_pos = in_->in_count;
        return true;
    }

    // Reads the source to its end; returns the number of bytes that were left.
    std::uint64_t drain() {
        settle();
        std::uint64_t n = static_cast<std::uint64_t>(in_->in_count - in_->in_pos);
        in_->in_pos = in_->in_count;
        while (!in_->input_ended) {
            if (!refill_input(*in_, *source_)) {
                failed_ = true;
                break;
            }
            n += in_->in_count;
            in_->in_pos = in_->in_count;
        }
        return n;
    }

private:
    static constexpr unsigned BLOCK_CODES = 16;
    static constexpr unsigned BLOCK_NBYTES = BLOCK_CODES * CODE_BITS / 8;
    // Each code is taken from the eight bytes at the word it starts in; the
    // last starts in the block's word 12 (from 0), so the reads reach this far.
    static constexpr unsigned BLOCK_READ = 2 * ((BLOCK_CODES - 1) * CODE_BITS / 16) + 8;

    bool whole_word() const { return in_->in_pos + 2u <= in_->in_count; }

    void take_word() {
        bit_word_ = (bit_word_ << 16) | (unsigned{in_->data[in_->in_pos + 1u]} << 8) | in_->data[in_->in_pos];
        bits_left_ += 16;
        in_->in_pos = static_cast<std::uint16_t>(in_->in_pos + 2);
        stream_nbytes_ += 2;
    }

    // Takes the next sixteen codes into the block, when the next code starts
    // a word (as after every sixteenth: no bits are left over, words being
    // read only as codes need them) and they lie whole in the buffer with
    // more after them.
    bool take_block() {
        const unsigned at = in_->in_pos;
        if (bits_left_ != 0 || lone_byte_ || at + BLOCK_READ > in_->in_count ||
            at + BLOCK_NBYTES >= in_->in_count)
            return false;
        const std::uint8_t* const words = in_->data.data() + at;
        for (unsigned i = 0; i < BLOCK_CODES; ++i) {
            const unsigned bit = i * CODE_BITS;
            block_[i] =
                static_cast<Code>((words_in_order(words + 2 * (bit / 16)) << (bit % 16)) >> (64 - CODE_BITS));
        }
        block_at_ = at;
        block_nbytes_ = stream_nbytes_;
        in_->in_pos = static_cast<std::uint16_t>(at + BLOCK_NBYTES);
        stream_nbytes_ += BLOCK_NBYTES;
        last_code_bits_ = CODE_BITS;
        next_ = 0;
        return true;
    }

    // Puts the reader right after the last code handed out of the block.
    void settle() {
        if (next_ >= BLOCK_CODES) return;
        const unsigned bit = next_ * CODE_BITS;
        in_->in_pos = static_cast<std::uint16_t>(block_at_ + 2 * (bit / 16));
        stream_nbytes_ = block_nbytes_ + 2 * (bit / 16);
        bit_word_ = 0;
        bits_left_ = 0;
        if (bit % 16 != 0) {
            take_word();
            bits_left_ -= bit % 16;
        }
        next_ = BLOCK_CODES;
    }

    // Pointers, so that a loop can work on a copy of the reader in registers
    // and hand it back.
    InputBuffer* in_;
    ByteSource* source_;
    // Wider than a word: a whole code is taken out at once.
    std::uint64_t bit_word_ = 0;
    unsigned bits_left_ = 0;  // its unread bits, at most 28
    unsigned last_code_bits_ = 0;
    std::uint64_t stream_nbytes_ = 0;
    bool stream_done_ = false;
    bool lone_byte_ = false;
    bool failed_ = false;
    // The block's codes, from next_ on still to hand out; it stood at
    // block_at_ in the buffer, after block_nbytes_ bytes of the stream.
    std::array<Code, BLOCK_CODES> block_{};
    unsigned next_ = BLOCK_CODES;
    unsigned block_at_ = 0;
    std::uint64_t block_nbytes_ = 0;
};

}  // namespace vornaki
