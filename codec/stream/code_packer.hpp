// The writing side of the code stream: 13-bit codes packed into 16-bit
// little-endian words through the output buffer.
#pragma once

#include <cstdint>
#include <cstring>

#include "codec/stream/buffers.hpp"
#include "codec/stream/code.hpp"

namespace vornaki {

// Gathers codes most significant bit first and hands them out as 16-bit
// little-endian words. bit_word_ is wider than a word, so a whole code goes in
// at once and gives the same words as packing one bit at a time. At most one
// word fills per code; it is stored whether or not it is full, and the fill
// moves only when it is, so that whether a word is due costs no branch (it
// follows the codes' count, and would be mispredicted about once in four
// codes).
class CodePacker {
public:
    CodePacker(OutputBuffer& out, ByteSink& sink) : out_(out), sink_(sink) {}

    bool put_code(Code code) {
        bit_word_ = (bit_word_ << CODE_BITS) | code;
        bits_ += CODE_BITS;
        // With bits_ under 16 this is no word, and the fill stays; the
        // buffer always has room for it, being flushed as it fills.
        const auto word = static_cast<std::uint16_t>((bit_word_ << 16) >> bits_);
        const unsigned full = bits_ >> 4;
        store_word(word);
        out_.out_fill = static_cast<std::uint16_t>(out_.out_fill + 2 * full);
        bits_ -= 16 * full;
        if (out_.out_fill < BUFFER_SIZE) return true;
        return flush_output(out_, sink_);
    }

    // The bits left at the top of one more word, zeros below; a whole word
    // of zeros when none are left.
    bool finish() {
        const auto word = static_cast<std::uint16_t>(bit_word_ << (16 - bits_));
        bits_ = 0;
        store_word(word);
        out_.out_fill = static_cast<std::uint16_t>(out_.out_fill + 2);
        return flush_output(out_, sink_);
    }

private:
    // At the fill point, which it leaves where it is.
    void store_word(std::uint16_t word) {
        const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8)};
        std::memcpy(&out_.data[out_.out_fill], bytes, 2);
    }

    OutputBuffer& out_;
    ByteSink& sink_;
    std::uint64_t bit_word_ = 0;
    unsigned bits_ = 0;  // pending, below 16 between calls
};

}  // namespace vornaki
