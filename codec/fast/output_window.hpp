// The fast expander's output: one window of the most recent bytes, from
// which it copies strings, handed to the sink in the output buffer's blocks.
#pragma once

#include <cstdint>
#include <cstring>

#include "codec/reference/rules.hpp"
#include "codec/stream/buffers.hpp"

namespace vornaki {

// The most recent output of an expansion, from which it copies strings. A
// power of two, so that an output position maps to its place by a mask; the
// slack behind it lets a string be written in one piece where the window
// wraps, and whole 16-byte chunks be copied past a string's end.
inline constexpr std::size_t HISTORY_SIZE = std::size_t{1} << 20;
inline constexpr std::size_t HISTORY_SLACK = STRING_BUF_SIZE + 64;

// Copies len bytes in whole 16-byte chunks: up to 15 bytes past the end are
// read and written too. A chunk may overlap dst, but every byte needed lies
// before dst, so each chunk, read whole before it is written, only ever
// carries bytes no chunk has overwritten.
inline void copy_chunks(std::uint8_t* dst, const std::uint8_t* src, std::size_t len) {
    for (std::size_t i = 0; i < len; i += 16) {
        std::uint8_t chunk[16];
        std::memcpy(chunk, src + i, 16);
        std::memcpy(dst + i, chunk, 16);
    }
}

// The output of the expansion while it runs on the ExpandTables: written
// once, into the history window, and handed to the sink from there in the
// same 8000-byte blocks the output buffer makes.
struct OutputWindow {
    std::uint8_t* history;
    std::uint64_t produced;  // bytes written
    std::uint64_t flushed;   // of them, bytes handed on

    // A position no string lies at.
    static constexpr std::uint32_t NOWHERE = 0xFFFFFFFF;
    static constexpr std::size_t MASK = HISTORY_SIZE - 1;
    // Sources stay clear of the oldest bytes, which chunk copies past a
    // string's end may have overwritten.
    static constexpr std::size_t REACH = HISTORY_SIZE - 64;

    std::uint8_t* next() const { return history + (produced & MASK); }
    const std::uint8_t* at(std::uint32_t pos) const { return history + (pos & MASK); }

    // Whether the window still holds the len bytes written at pos, in one
    // piece.
    bool holds(std::uint32_t pos, unsigned len) const {
        return pos != NOWHERE && produced - pos + len <= REACH && (pos & MASK) + len <= HISTORY_SIZE;
    }

    // Takes the len bytes written at next(); a part that ran into the slack
    // goes to the window's start.
    void commit(unsigned len) {
        const std::size_t end = (produced & MASK) + len;
        if (end > HISTORY_SIZE) std::memcpy(history, history + HISTORY_SIZE, end - HISTORY_SIZE);
        produced += len;
    }

    bool flush_blocks(OutputBuffer& out, ByteSink& sink) {
        while (produced - flushed >= BUFFER_SIZE) {
            const std::size_t from = flushed & MASK;
            const std::uint8_t* block = history + from;
            if (from + BUFFER_SIZE > HISTORY_SIZE) {
                const std::size_t first = HISTORY_SIZE - from;
                std::memcpy(out.data.data(), block, first);
                std::memcpy(out.data.data() + first, history, BUFFER_SIZE - first);
                block = out.data.data();
            }
            if (!sink.write(block, BUFFER_SIZE)) return false;
            out.out_total += BUFFER_SIZE;
            flushed += BUFFER_SIZE;
        }
        return true;
    }

    // Leaves the bytes not yet handed on in the output buffer.
    void move_unflushed(OutputBuffer& out) {
        const auto n = static_cast<std::size_t>(produced - flushed);
        for (std::size_t i = 0; i < n; ++i) out.data[i] = history[(flushed + i) & MASK];
        out.out_fill = static_cast<std::uint16_t>(n);
        flushed = produced;
    }
};

}  // namespace vornaki
