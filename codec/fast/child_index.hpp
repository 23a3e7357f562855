// The compressor's index of (parent, byte) -> code: one cache line read
// and one vector compare per lookup.
#pragma once

#include <array>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/fast/fast_trie.hpp"

namespace vornaki {

// (parent, byte) -> code in 2048 buckets of 16 slots, each bucket one cache
// line. The 21-bit key goes through a bijection: its top 11 bits choose the
// bucket, its low 10 bits (with a mark for a used slot) are the slot's tag, so
// within a bucket a tag stands for exactly one key and a lookup is one line
// read and one vector compare. The table holds at most 8191 codes, four per
// bucket on average; a full bucket sends the rare further entry to a short
// overflow list, which only a lookup in such a bucket searches.
struct ChildIndex {
    static constexpr unsigned TAG_BITS = 10;
    static constexpr unsigned BUCKET_BITS = 11;
    static constexpr unsigned SLOTS = 16;
    static constexpr std::uint16_t USED = 0x8000;
    // More entries than this over full buckets means keys chosen to collide:
    // the index gives up and the run goes on with the CodeDictionary's
    // lists, whose walks stay bounded.
    static constexpr unsigned OVERFLOW_LIMIT = 64;
    // Bucket b is the line of words from b * BUCKET_WORDS: sixteen tags (0
    // for a free slot), then the sixteen codes they stand for. One array of
    // words, so that a slot's place is one index into it.
    static constexpr unsigned BUCKET_WORDS = 2 * SLOTS;
    // After the buckets, one word per code: its lone child, a child kept
    // out of the buckets (0, a root and nobody's child, for none). Each new
    // code the update hangs below the one it made just before goes there, its
    // parent having no other child: a bucket is read and written for only
    // the first code of each update's growth.
    static constexpr std::size_t LONE_BASE = (std::size_t{1} << BUCKET_BITS) * BUCKET_WORDS;
    struct Overflow {
        std::uint32_t key;
        Code code;
    };
    alignas(64) std::array<std::uint16_t, LONE_BASE + TABLE_SIZE> words;
    std::array<std::uint8_t, std::size_t{1} << BUCKET_BITS> overflow_count;
    std::array<Overflow, OVERFLOW_LIMIT> overflow;
    // Set by init_compress_tables (see FastTrie on why there are no
    // initializers).
    unsigned overflow_size;
    // Of two children with one key (see fast_trie.hpp) the newer is indexed
    // and the older remembered, to come back when the newer one goes.
    Code shadower;
    Code shadowed;
};

// A bijection of the 21-bit key (an odd multiplier mod 2^21).
inline std::uint32_t index_hash(Code parent, unsigned byte) {
    return (child_key(parent, byte) * 0x9E3779B1u) &
           ((std::uint32_t{1} << (ChildIndex::TAG_BITS + ChildIndex::BUCKET_BITS)) - 1);
}

inline unsigned index_bucket(std::uint32_t hash) { return hash >> ChildIndex::TAG_BITS; }

inline std::uint16_t index_tag(std::uint32_t hash) {
    return static_cast<std::uint16_t>(ChildIndex::USED | (hash & ((1u << ChildIndex::TAG_BITS) - 1)));
}

// The words of bucket b: its tags, then its codes.
inline const std::uint16_t* bucket_words(const ChildIndex& index, unsigned b) {
    return &index.words[b * ChildIndex::BUCKET_WORDS];
}

// Bit i set where the bucket's tag i equals `tag`.
inline unsigned tag_matches(const std::uint16_t* bucket, std::uint16_t tag) {
#if defined(__SSE2__)
    const __m128i want = _mm_set1_epi16(static_cast<short>(tag));
    const __m128i lo = _mm_cmpeq_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(bucket)), want);
    const __m128i hi = _mm_cmpeq_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(bucket + 8)), want);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(lo, hi)));
#else
    unsigned mask = 0;
    for (unsigned i = 0; i < ChildIndex::SLOTS; ++i) mask |= unsigned{bucket[i] == tag} << i;
    return mask;
#endif
}

Code overflow_find(const ChildIndex& index, std::uint32_t key);

}  // namespace vornaki
