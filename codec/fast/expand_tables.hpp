// The dictionary as the expander keeps it while the stream it reads is one
// the compressor wrote, with the output itself as the store of strings.
//
// A stream the compressor wrote obeys one more rule than the format needs:
// every code but the last is the longest match, so the previous string P
// followed by the current string's first byte was not in the dictionary when
// P was sent. The update after the current code then finds, walking from P,
// only strings that the update right before it created; its walk needs no
// lookup in the whole dictionary, only in that update's journal. What is left
// to answer about the whole dictionary is that rule itself: whether a code
// had a child for a byte, which one bit per (code, byte) answers.
//
// Every string the update creates from an unchanged P is P followed by the
// first bytes of the string after it, which the output holds one after the
// other: such a code is spelt by copying from the recent output. Codes whose
// copy has left the window, or whose string never lay in the output in one
// piece, are spelt by their chain as always.
//
// The moment a code breaks a rule (or anything unusual happens) the expander
// rebuilds the CodeDictionary from this one and goes on with it; that
// dictionary answers exactly in every state.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/fast/fast_trie.hpp"
#include "codec/fast/output_window.hpp"
#include "codec/reference/rules.hpp"

namespace vornaki {

struct ExpandTables : FastTrie {
    // Bit (code, byte) set while the code has a child for the byte: bit
    // number child_key(code, byte), so that a key names its bit, and each
    // code's bits lie in four words of their own.
    static constexpr unsigned CHILD_WORDS = 256 / 64;
    std::array<std::uint64_t, TABLE_SIZE * CHILD_WORDS> child_bytes;
    // Length of each code's string, and where in the output it last lay in
    // one piece (NOWHERE when it never did).
    std::array<std::uint32_t, TABLE_SIZE> string_pos;
    // Sets string_len apart from child_count's place within a page: in a
    // huge page, next to it, it slowed the expander (measured in
    // doc/performance.md, "The gap before the expander's string_len").
    std::array<std::uint8_t, 17 * 64> string_len_gap;
    std::array<std::uint16_t, TABLE_SIZE> string_len;
    // The one key two children can share (see fast_trie.hpp): while both are
    // linked, taking one out keeps the bit. A second such key makes the
    // bits unsure. Set by init_expand_tables.
    std::uint32_t shared_key;
};

void init_expand_tables(ExpandTables& tables);

// The word of child_bytes that holds the key's bit, and that bit.
inline std::uint64_t& child_word(ExpandTables& tables, std::uint32_t key) {
    return tables.child_bytes[key >> 6];
}
inline const std::uint64_t& child_word(const ExpandTables& tables, std::uint32_t key) {
    return tables.child_bytes[key >> 6];
}
inline std::uint64_t child_bit(std::uint32_t key) { return std::uint64_t{1} << (key & 63); }

// Whether the code of the key's parent has a child for the key's byte. (The
// shift compiles to a single bit test; a mask and a compare cost more.)
inline bool has_child_key(const ExpandTables& tables, std::uint32_t key) {
    return (child_word(tables, key) >> (key & 63)) & 1;
}

// No child for any byte: a code handed out for the first time.
inline void clear_child_bytes(ExpandTables& tables, unsigned c) {
    std::fill_n(tables.child_bytes.begin() + std::ptrdiff_t{c} * ExpandTables::CHILD_WORDS,
                ExpandTables::CHILD_WORDS, 0);
}

// What one update linked, for the questions the next two codes ask of it.
// Each code's place, as it stands now and as it stood before the update, is
// its key (see child_key), so that a question about (parent, byte) is one
// compare of all four entries. Unused entries match nothing: their words are
// no place and their code is NIL_CODE; so does the old place of a code never
// used.
struct FastJournal {
    alignas(16) std::array<std::uint32_t, UPDATE_BYTES> new_place;
    alignas(16) std::array<std::uint32_t, UPDATE_BYTES> old_place;
    alignas(8) std::array<Code, UPDATE_BYTES> code;
    unsigned count = 0;
};

// Bit i set where places[i] is `place`.
inline unsigned place_matches(const std::array<std::uint32_t, UPDATE_BYTES>& places, std::uint32_t place) {
#if defined(__SSE2__)
    const __m128i eq = _mm_cmpeq_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(places.data())),
                                       _mm_set1_epi32(static_cast<int>(place)));
    return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(eq)));
#else
    unsigned mask = 0;
    for (unsigned i = 0; i < UPDATE_BYTES; ++i) mask |= unsigned{places[i] == place} << i;
    return mask;
#endif
}

inline void blank_journal(FastJournal& journal) {
    static constexpr FastJournal blank{
        {FastTrie::NO_KEY, FastTrie::NO_KEY, FastTrie::NO_KEY, FastTrie::NO_KEY},
        {FastTrie::NO_KEY, FastTrie::NO_KEY, FastTrie::NO_KEY, FastTrie::NO_KEY},
        {NIL_CODE, NIL_CODE, NIL_CODE, NIL_CODE},
        0};
    journal = blank;
}

// The child of `parent` for `byte` among the codes the journal's update
// linked, the newest first, asked before anything else changed them.
inline Code journal_child(const FastJournal& journal, Code parent, unsigned byte) {
    const unsigned match = place_matches(journal.new_place, child_key(parent, byte));
    if (match == 0) return NIL_CODE;
    return journal.code[31u - static_cast<unsigned>(__builtin_clz(match))];
}

// Whether `parent` had a child for `byte` before the update that `journal`
// recorded, asked after it. Any child there is now and that the update did
// not link was there before; a code the update reused stood where its old
// place says.
inline bool had_key_before(const ExpandTables& tables, const FastJournal& journal, Code parent,
                           unsigned byte) {
    const std::uint32_t place = child_key(parent, byte);
    if (place_matches(journal.old_place, place) != 0) return true;
    if (!has_child_key(tables, place)) return false;
    return place_matches(journal.new_place, place) == 0;
}

// Whether any of the journal's codes is c.
inline bool journal_has(const FastJournal& journal, Code c) {
#if defined(__SSE2__)
    const __m128i eq = _mm_cmpeq_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(journal.code.data())),
                                       _mm_set1_epi16(static_cast<short>(c)));
    return (_mm_movemask_epi8(eq) & 0xFF) != 0;
#else
    bool has = false;
    for (const Code code : journal.code) has |= code == c;
    return has;
#endif
}

// Counts out the child with key `key`, a leaf about to be reused.
inline void drop_child(ExpandTables& tables, std::uint32_t key) {
    --tables.child_count[key >> 8];
    if (key == tables.shared_key) {
        tables.shared_key = FastTrie::NO_KEY;  // the other child keeps the key
        return;
    }
    child_word(tables, key) &= ~child_bit(key);
}

// Makes c, a leaf or a code never used, a child of `parent` for `byte`; its
// string lies in the output at `pos` (or NOWHERE). `link` is its place in
// the order of linking.
inline void add_child(ExpandTables& tables, Code c, Code parent, unsigned byte, std::uint32_t pos,
                      std::uint64_t link) {
    count_link(tables, c, parent, byte, link);
    tables.string_len[c] = static_cast<std::uint16_t>(tables.string_len[parent] + 1);
    tables.string_pos[c] = pos;
    const std::uint32_t key = child_key(parent, byte);
    std::uint64_t& word = child_word(tables, key);
    const std::uint64_t bit = child_bit(key);
    if ((word & bit) != 0) {
        if (tables.shared_key != FastTrie::NO_KEY) tables.unsure = true;
        tables.shared_key = key;
    }
    word |= bit;
}

// The update of the format, for a previous code that was the longest match:
// its walk looks only at what `last` (the update before) linked. `pos` is
// where the previous string starts in the output when it stands there
// unchanged, else NOWHERE. Records what it linked in `journal`.
inline void expand_update(ExpandTables& tables, Code prev_code, unsigned prev_len, const std::uint8_t* cur,
                          unsigned cur_len, std::uint32_t pos, const FastJournal& last,
                          FastJournal& journal) {
    blank_journal(journal);
    // What changes with every new code is kept here and stored once at the
    // end.
    unsigned k = 0;
    unsigned cursor = tables.reuse_cursor;
    std::uint64_t links = tables.links;
    extend_path<false>(
        prev_code, prev_len, cur, cur_len,
        // The part of the path that exists: only the last update can have
        // made it.
        [&](Code parent, unsigned byte) { return journal_child(last, parent, byte); },
        [&](Code parent, unsigned byte, auto) {
            bool reused;
            const Code t = allocate_fast(tables, cursor, parent, reused);
            if (t == NIL_CODE) return NIL_CODE;
            std::uint32_t old_place = FastTrie::NO_KEY;
            if (reused) {
                old_place = tables.key[t];
                drop_child(tables, old_place);
            } else {
                clear_child_bytes(tables, t);
            }
            journal.code[k] = t;
            journal.old_place[k] = old_place;
            journal.new_place[k] = child_key(parent, byte);
            if (t == parent) {
                // Code 256 becoming its own child: its first place in this
                // journal is gone, and it and what hangs below it stand for
                // no string in the output.
                if (k != 0) journal.new_place[k - 1] = FastTrie::NO_KEY;
                pos = OutputWindow::NOWHERE;
            }
            add_child(tables, t, parent, byte, pos, ++links);
            ++k;
            return t;
        });
    journal.count = k;
    tables.reuse_cursor = static_cast<Code>(cursor);
    tables.links = links;
}

}  // namespace vornaki
