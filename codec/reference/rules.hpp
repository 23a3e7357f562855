// The rules of the format that every dictionary keeps alike: the codes,
// the coding state, and the one rule by which a dictionary learns.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "codec/stream/code.hpp"

namespace vornaki {

inline constexpr Code NIL_CODE = 8191;
inline constexpr Code FIRST_FREE_CODE = 256;
inline constexpr Code LAST_CODE = 8190;
inline constexpr std::size_t TABLE_SIZE = 8192;

// Strings on a path from a root never visit a code twice, so they are at most
// as long as the table; this buffer can hold any of them.
inline constexpr std::size_t STRING_BUF_SIZE = TABLE_SIZE;
// A chain that has not reached a root after this many steps never will: a
// string on a path from a root visits every code at most once.
inline constexpr unsigned CHAIN_LIMIT = STRING_BUF_SIZE - 1;
// The update reads at most this many bytes of the current string...
inline constexpr unsigned UPDATE_BYTES = 4;
// ...and extends no previous string that was this long or longer when sent.
inline constexpr unsigned STRING_CAP = 100;

struct CodingState {
    Code cur_code = NIL_CODE;
    std::uint16_t cur_len = 0;
    // Inside discrete_update: the node being extended, moved down the trie.
    Code prev_code = NIL_CODE;
    // The previous string's length as it was when sent, which the cap tests;
    // its code may stand for a longer string by now.
    std::uint16_t prev_len = 0;
    // The compressor keeps its string from index 0; the expander builds it
    // backwards so that it ends at the last index. Written before it is
    // read, and left uninitialised: the fast tables seldom need it.
    std::array<std::uint8_t, STRING_BUF_SIZE> string_buf;
    std::uint16_t string_start = 0;
};

// Prepares the state for a run: no current and no previous string.
inline void reset_coding_state(CodingState& cs) {
    cs.cur_code = NIL_CODE;
    cs.cur_len = 0;
    cs.prev_code = NIL_CODE;
    cs.prev_len = 0;
    cs.string_start = 0;
}

// The discrete update, the one rule by which every dictionary learns: from
// `prev`, the previous string, through the first bytes of the current string
// as far as `find(parent, byte)` finds the path, then one new code per
// further byte from `create(parent, byte, fresh_parent)`, which returns
// NIL_CODE to stop. At most UPDATE_BYTES bytes are read, and fewer as the
// cap requires, tested against the previous string's length as sent.
// Returns the code the path ends at (NIL_CODE where `create` stopped it).
//
// With TellFresh, `fresh_parent` is std::true_type for every step after the
// first created, whose parent the step before has just made: it has no other
// child, unless it is 256 and has just become its own. Else it is always
// std::false_type and the loop is one (the split loop costs a caller that
// has no use for the flag; see doc/performance.md).
template <bool TellFresh, typename Find, typename Create>
inline Code extend_path(Code prev, unsigned prev_len, const std::uint8_t* cur, unsigned cur_len, Find find,
                        Create create) {
    if (prev == NIL_CODE || prev_len >= STRING_CAP) return prev;
    const std::uint8_t* const end = cur + std::min(std::min(UPDATE_BYTES, cur_len), STRING_CAP - prev_len);
    for (; cur != end; ++cur) {
        const Code t = find(prev, *cur);
        if (t == NIL_CODE) break;
        prev = t;
    }
    if constexpr (TellFresh) {
        if (cur == end) return prev;
        prev = create(prev, *cur, std::false_type{});
        for (++cur; cur != end && prev != NIL_CODE; ++cur) prev = create(prev, *cur, std::true_type{});
    } else {
        for (; cur != end; ++cur) {
            prev = create(prev, *cur, std::false_type{});
            if (prev == NIL_CODE) return prev;
        }
    }
    return prev;
}

}  // namespace vornaki
