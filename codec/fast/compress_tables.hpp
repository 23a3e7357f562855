// The dictionary as the compressor keeps it: the fast tables, with a table
// of the roots' children, a guess per code, and an index of (parent, byte)
// that answers find_child in one cache line.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/fast/child_index.hpp"
#include "codec/fast/fast_trie.hpp"
#include "codec/reference/rules.hpp"

namespace vornaki {

struct CompressTables : FastTrie {
    ChildIndex index;
    // For each code a guess at the child its next lookup wants: the one last
    // linked under it, or found by its last lookup that found one. Checked
    // by its key, it answers a walk down a path taken before without the
    // index.
    std::array<Code, TABLE_SIZE> hint;
    // For each root and byte the child last linked there. Checked by its key
    // it answers exactly: a root has at most one child for a byte. Its last
    // row takes the writes for the children of all other codes, so that
    // keeping it needs no branch.
    std::array<std::array<Code, 256>, FIRST_FREE_CODE + 1> root_child;
    // Where the index holds each code: the place among the index's words of
    // its tag, or of its lone word (which a removal clears alike), or one of
    // these. No place has the SHADOWER_MARK bit, so one test sends every
    // rare case of a removal aside.
    std::array<std::uint32_t, TABLE_SIZE> index_place;
    // For each code, the low bits of the number of the last link made under
    // it: whether it was given a child lately.
    std::array<std::uint16_t, TABLE_SIZE> linked_under;
    static constexpr std::uint32_t OVERFLOW_SLOT = 0xFFFFFFFF;
    static constexpr std::uint32_t SHADOWED_SLOT = 0xFFFFFFFE;
    // Set in the slot of the code that shadows another.
    static constexpr std::uint32_t SHADOWER_MARK = 0x80000000;
};

void init_compress_tables(CompressTables& tables);

// The same for tables that a run has used, clearing far less: the roots'
// table, the guesses and the lone words are checked by the key of the code
// they name, so once every code the last run handed out has lost its key,
// none of them can answer until its code is linked anew (the lone words of
// those codes are cleared all the same, which lone_insert expects). What
// is cleared is that run's keys and lone words and the index's tags, which
// answer without a key; linked_under is left, where a number that looks
// recent costs a lookup, never a wrong answer. About a third of the bytes
// init_compress_tables writes, for a run that filled the table.
void reinit_compress_tables(CompressTables& tables);

// Sets the tables up for a run: init_compress_tables the first time (`set`
// false, which it then sets) and after a run whose index gave up (rare, and
// what such a run leaves is better not relied on), else
// reinit_compress_tables. A run cut short by an exception stops between two
// updates, where the tables are whole.
void start_compress_tables(CompressTables& tables, bool& set);

// The child of `parent` whose last byte is `byte`, or NIL_CODE; what the
// CodeDictionary's find_child answers for the same dictionary.
inline Code index_find(const CompressTables& tables, Code parent, unsigned byte) {
    const std::uint32_t hash = index_hash(parent, byte);
    // Indexed from the dictionary rather than through bucket_words: in the
    // update's loop a pointer of its own costs a register, and spills.
    const unsigned base = index_bucket(hash) * ChildIndex::BUCKET_WORDS;
    const unsigned match = tag_matches(&tables.index.words[base], index_tag(hash));
    if (match != 0)
        return tables.index.words[base + ChildIndex::SLOTS + static_cast<unsigned>(__builtin_ctz(match))];
    // Not in the buckets: the lone child, checked by its key, or else the
    // overflow list of a full bucket.
    const Code lone = tables.index.words[ChildIndex::LONE_BASE + parent];
    if (tables.key[lone] == child_key(parent, byte)) return lone;
    if (tables.index.overflow_count[index_bucket(hash)] == 0) return NIL_CODE;
    return overflow_find(tables.index, child_key(parent, byte));
}

// find_child for a root.
inline Code find_root_child(const CompressTables& tables, Code root, unsigned byte) {
    const Code c = tables.root_child[root][byte];
    return tables.key[c] == child_key(root, byte) ? c : NIL_CODE;
}

// find_child, trying the child the last lookup from `parent` found first,
// and remembering what it finds. A lookup that finds nothing keeps the guess:
// every match ends in one, and the child guessed is still the likelier next
// time.
inline Code index_find_hinted(CompressTables& tables, Code parent, unsigned byte) {
    const Code guess = tables.hint[parent];
    if (tables.key[guess] == child_key(parent, byte)) return guess;
    const Code c = index_find(tables, parent, byte);
    tables.hint[parent] = c != NIL_CODE ? c : guess;
    return c;
}

// Where the index holds a code: the place of slot i of bucket b among the
// words, that of its tag; its code lies SLOTS words on.
using Slot = std::uint32_t;

inline Slot slot_of(unsigned bucket, unsigned i) {
    return static_cast<Slot>(bucket * ChildIndex::BUCKET_WORDS + i);
}
static_assert((CompressTables::OVERFLOW_SLOT & CompressTables::SHADOWER_MARK) != 0 &&
              (CompressTables::SHADOWED_SLOT & CompressTables::SHADOWER_MARK) != 0);

// Puts c in slot i of bucket b, under the tag of its key's hash.
inline void fill_slot(CompressTables& tables, unsigned b, unsigned i, std::uint32_t hash, Code c) {
    const Slot slot = slot_of(b, i);
    tables.index.words[slot] = index_tag(hash);
    tables.index.words[slot + ChildIndex::SLOTS] = c;
    tables.index_place[c] = slot;
}

// The rare cases of index_insert and index_remove.
void index_insert_rare(CompressTables& tables, Code c, std::uint32_t hash);
void index_remove_rare(CompressTables& tables, Code c);

// Adds c, just linked under `parent` for `byte`, to the index. Its key can be
// held already only when its parent is 256 (see fast_trie.hpp); any other key
// is new. Once the index has given up (`unsure`), it is still kept without a
// test: the run hands over at the end of the update and never reads it again.
inline void index_insert(CompressTables& tables, Code c, Code parent, unsigned byte) {
    const std::uint32_t hash = index_hash(parent, byte);
    const unsigned b = index_bucket(hash);
    const unsigned free_slots = tag_matches(bucket_words(tables.index, b), 0);
    if (free_slots == 0 || parent == FIRST_FREE_CODE) {
        index_insert_rare(tables, c, hash);
        return;
    }
    fill_slot(tables, b, static_cast<unsigned>(__builtin_ctz(free_slots)), hash, c);
}

// Makes c, just linked under `parent`, its lone child: `parent` has no other,
// and is not 256, whose children the buckets keep (see ChildIndex::shadower).
inline void lone_insert(CompressTables& tables, Code c, Code parent) {
    const auto lone = static_cast<Slot>(ChildIndex::LONE_BASE + parent);
    assert(tables.index.words[lone] == 0 && parent != FIRST_FREE_CODE);
    tables.index.words[lone] = c;
    tables.index_place[c] = lone;
}

// Takes c, still linked, out of the index.
inline void index_remove(CompressTables& tables, Code c) {
    const Slot slot = tables.index_place[c];
    if ((slot & CompressTables::SHADOWER_MARK) != 0) {
        index_remove_rare(tables, c);
        return;
    }
    tables.index.words[slot] = 0;
}

// Makes c, a leaf or a code never used, a child of `parent` for `byte`, the
// `link`-th code linked.
template <bool FreshParent = false>
inline void index_link(CompressTables& tables, Code c, Code parent, unsigned byte, std::uint64_t link) {
    count_link(tables, c, parent, byte, link);
    // A reused code keeps its old guess, which the key check turns down
    // unless that code has become c's child again. Its parent's next lookup is
    // likely to be for it: the update has just extended the string that was
    // sent by the byte that ended its match.
    tables.hint[parent] = c;
    tables.root_child[std::min<unsigned>(parent, FIRST_FREE_CODE)][byte] = c;
    if (FreshParent && parent != FIRST_FREE_CODE)
        lone_insert(tables, c, parent);
    else
        index_insert(tables, c, parent, byte);
}

// Takes c, still linked, out of its parent's children.
// Its key stays as it was: index_link, which always follows, gives it the new
// one before anything looks it up.
inline void index_unlink(CompressTables& tables, Code c) {
    index_remove(tables, c);
    count_unlink(tables, c);
}

// The discrete update on this dictionary: `prev`, sent as a string of
// `prev_len` bytes, extended by the first bytes of the current string, whose
// length is `cur_len`. The reuse cursor and the count of links, which change
// with every new code, are kept here and stored once at the end: stores to
// the tables could otherwise alias them.
//
// `prev` was the longest match when it was sent, so it then had no child for
// the current string's first byte. Only the update in between can have given
// it one, as one of its last UPDATE_BYTES links; unless one of those was made
// under `prev`, the walk's first step finds nothing and is not looked up.
// (An older link whose number agrees in the low bits only costs the lookup.)
inline void compress_update(CompressTables& tables, Code prev, unsigned prev_len, const std::uint8_t* cur,
                            unsigned cur_len) {
    unsigned cursor = tables.reuse_cursor;
    std::uint64_t links = tables.links;
    const bool may_walk = static_cast<std::uint16_t>(links - tables.linked_under[prev]) < UPDATE_BYTES;
    extend_path<true>(
        prev, prev_len, cur, cur_len,
        [&](Code parent, unsigned byte) { return may_walk ? index_find(tables, parent, byte) : NIL_CODE; },
        [&](Code parent, unsigned byte, auto fresh_parent) {
            bool reused;
            const Code t = allocate_fast<true>(tables, cursor, parent, reused);
            if (t == NIL_CODE) return NIL_CODE;
            if (reused) index_unlink(tables, t);
            index_link<fresh_parent>(tables, t, parent, byte, ++links);
            tables.linked_under[parent] = static_cast<std::uint16_t>(links);
            return t;
        });
    tables.reuse_cursor = static_cast<Code>(cursor);
    tables.links = links;
}

// The lookups of the greedy encoder on the fast tables.

// The first step of a match, from a root, and every further one.
inline Code lookup_root(const CompressTables& tables, Code root, unsigned byte) {
    return find_root_child(tables, root, byte);
}
inline Code lookup(CompressTables& tables, Code parent, unsigned byte) {
    return index_find_hinted(tables, parent, byte);
}
// Starts fetching what the next match reads first, for it to arrive while
// the update runs: the root's child for the byte after it. (Fetching that
// child's key and guess as well gains little on text and costs on bytes
// that do not repeat, where the child is mostly a code gone elsewhere.)
inline void prefetch_match(const CompressTables& tables, Code root, unsigned byte) {
    __builtin_prefetch(&tables.root_child[root][byte]);
}

}  // namespace vornaki
