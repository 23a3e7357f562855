#include "codec/reference/dictionary.hpp"

namespace vornaki {

void init_dictionary(CodeDictionary& dict) {
    for (CodeEntry& e : dict.entries) e = {NIL_CODE, NIL_CODE, NIL_CODE, NIL_CODE, NIL_CODE};
    for (unsigned c = 0; c < FIRST_FREE_CODE; ++c)
        dict.entries[c].suffix_char = static_cast<std::uint16_t>(c);
    dict.next_code = FIRST_FREE_CODE;
    dict.leaf_bits.fill(~std::uint64_t{0});
}

namespace {

// The first leaf from `from` up to LAST_CODE, or NIL_CODE.
unsigned next_leaf(const LeafBits& leaves, unsigned from) {
    if (from > LAST_CODE) return NIL_CODE;
    unsigned word = from >> 6;
    std::uint64_t bits = leaves[word] & (~std::uint64_t{0} << (from & 63));
    while (bits == 0) {
        if (++word == leaves.size()) return NIL_CODE;
        bits = leaves[word];
    }
    const unsigned c = word * 64 + static_cast<unsigned>(__builtin_ctzll(bits));
    return c <= LAST_CODE ? c : NIL_CODE;
}

}  // namespace

// The sweep visits cursor, cursor + 1, ... passing over `avoid`, and takes the
// first leaf. Past LAST_CODE it wraps to 256, which right after the wrap is
// tested only for being a leaf, never against `avoid`: that is how 256 can
// become its own child.
Code sweep_for_leaf(const LeafBits& leaves, Code cursor, Code avoid) {
    unsigned c = cursor;
    for (int wraps = 0;; ++wraps) {
        unsigned leaf = next_leaf(leaves, c);
        if (leaf == avoid) leaf = next_leaf(leaves, leaf + 1u);
        if (leaf != NIL_CODE) return static_cast<Code>(leaf);
        if (wraps == 2) return NIL_CODE;
        if ((leaves[FIRST_FREE_CODE >> 6] >> (FIRST_FREE_CODE & 63)) & 1) return FIRST_FREE_CODE;
        c = FIRST_FREE_CODE + 1;
    }
}

Code reuse_leaf(CodeDictionary& dict, Code avoid) {
    const Code c = sweep_for_leaf(dict.leaf_bits, dict.reuse_cursor, avoid);
    if (c == NIL_CODE) return NIL_CODE;
    dict.reuse_cursor = static_cast<Code>(c + 1);
    unlink_code(dict, c);
    return c;
}

}  // namespace vornaki
