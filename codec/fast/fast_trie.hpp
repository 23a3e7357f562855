// What the fast tables of the compressor and the expander share: the
// tables of the format without the child lists, the children of each code
// counted instead. Each adds its own index of (parent, byte).
//
// The lists matter only for the order in which find_child meets children,
// and that order can tell two children apart only when they share a byte,
// which the rules allow in one place (when 256 becomes its own child, the
// next code the same update hangs below it may take 256's byte); the newer
// one is then met first. The order of linking is kept, so the lists can be
// rebuilt exactly whenever a run goes on with the CodeDictionary.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/reference/rules.hpp"

namespace vornaki {

// The entries of a code from next_code on mean nothing until it is handed
// out; nothing reads them before. Nothing here, nor in the tables built on
// it, has an initializer: init_fast_trie, which every run calls first, sets
// what a run reads, and a workspace made without them writes none of the
// tables' pages, which a mode that does not use them then never touches.
struct FastTrie {
    std::uint64_t links;
    Code next_code;
    Code reuse_cursor;
    // Set when the index can no longer answer exactly; the run then goes on
    // with the CodeDictionary.
    bool unsure;
    // Each code's parent and last byte in one word, as child_key makes it
    // (prefix_code and suffix_char below read it): one load answers both,
    // and one store sets them.
    std::array<std::uint32_t, TABLE_SIZE> key;
    // Children of each code; a code with none is a leaf. The reuse search
    // reads the counts sixteen at a time, so entries from NIL_CODE on hold a
    // count no leaf has and stop it past LAST_CODE.
    static constexpr std::size_t COUNT_PAD = 16;
    alignas(16) std::array<std::uint16_t, TABLE_SIZE + COUNT_PAD> child_count;
    // 64 bits: a stream of 4 GiB can link more codes than 32 bits count.
    std::array<std::uint64_t, TABLE_SIZE> link_order;

    // A key that is nobody's: NIL_CODE's, so that a guess of NIL_CODE never
    // holds, and the mark of no key wherever one is kept.
    static constexpr std::uint32_t NO_KEY = 0xFFFFFFFF;
};

// Roots only; the first reuse search at 256.
void init_fast_trie(FastTrie& trie);

inline std::uint32_t child_key(Code parent, unsigned byte) { return (std::uint32_t{parent} << 8) | byte; }

inline Code prefix_code(const FastTrie& trie, Code c) { return static_cast<Code>(trie.key[c] >> 8); }
inline unsigned suffix_char(const FastTrie& trie, Code c) { return trie.key[c] & 0xFF; }

// The next code never handed out, a leaf; it is linked before anything reads
// its key.
inline Code new_code(FastTrie& trie) {
    const Code c = trie.next_code++;
    trie.child_count[c] = 0;
    return c;
}

// Bit i set where code from + i is a leaf, for i < 16.
inline unsigned leaves_from(const FastTrie& trie, unsigned from) {
#if defined(__SSE2__)
    const auto* counts = reinterpret_cast<const __m128i*>(trie.child_count.data() + from);
    // Counts stay below 2^15, so packing them keeps zero apart from the rest.
    const __m128i packed = _mm_packs_epi16(_mm_loadu_si128(counts), _mm_loadu_si128(counts + 1));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(packed, _mm_setzero_si128())));
#else
    unsigned mask = 0;
    for (unsigned i = 0; i < 16; ++i) mask |= unsigned{trie.child_count[from + i] == 0} << i;
    return mask;
#endif
}

// Bit i set where code from + i is a leaf other than `avoid`, for i < 16.
inline unsigned leaves_but(const FastTrie& trie, unsigned from, Code avoid) {
    unsigned mask = leaves_from(trie, from);
    const unsigned d = static_cast<unsigned>(avoid) - from;
    if (d < 16) mask &= ~(1u << d);
    return mask;
}

// The sweep of the reuse search (as sweep_for_leaf does it over a bitmap).
Code sweep_fast(const FastTrie& trie, Code cursor, Code avoid);

// A code for a new child of `avoid`: the next never handed out, or else the
// leaf the reuse search takes from `cursor`, which then moves past it;
// `reused` says which, and the caller takes a reused leaf out of its parent.
// NIL_CODE when no leaf is left, which is not a state the rules make: the
// dictionary is then unsure.
//
// With PromiseLeaf the compiler is promised that a leaf the first look finds
// lies below NIL_CODE, so that the caller's test for NIL_CODE drops out of
// that path. The compressor gains by it; the expander's loop spills more
// with it and goes without (doc/performance.md).
template <bool PromiseLeaf = false>
inline Code allocate_fast(FastTrie& trie, unsigned& cursor, Code avoid, bool& reused) {
    reused = trie.next_code > LAST_CODE;
    if (!reused) return new_code(trie);
    // Mostly a leaf lies among the sixteen codes from the cursor on. The
    // cursor is at most NIL_CODE, and the counts from there on are no leaf's,
    // so this first look needs no bound.
    unsigned t;
    if (const unsigned mask = leaves_but(trie, cursor, avoid); mask != 0) {
        t = cursor + static_cast<unsigned>(__builtin_ctz(mask));
        if (PromiseLeaf && t >= NIL_CODE) __builtin_unreachable();
    } else {
        t = sweep_fast(trie, static_cast<Code>(cursor), avoid);
        if (t == NIL_CODE) {
            trie.unsure = true;
            return NIL_CODE;
        }
    }
    cursor = t + 1;
    return static_cast<Code>(t);
}

// Counts c out of its parent's children.
inline void count_unlink(FastTrie& trie, Code c) { --trie.child_count[prefix_code(trie, c)]; }

// Makes c, a leaf or a code never used, a child of `parent` for `byte`, the
// `link`-th code linked (the caller counts them).
inline void count_link(FastTrie& trie, Code c, Code parent, unsigned byte, std::uint64_t link) {
    trie.key[c] = child_key(parent, byte);
    trie.link_order[c] = link;
    // When c is its own parent, this makes it a parent for good.
    ++trie.child_count[parent];
}

}  // namespace vornaki
