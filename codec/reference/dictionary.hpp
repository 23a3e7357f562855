// The code dictionary: a trie of 13-bit codes over byte strings.
//
// Rules the type keeps (checked by assert in debug builds):
//  * Codes 0..255 are the roots; code c stands for the single byte c. They are
//    never in a child list and never reused.
//  * Every code from 256 to next_code - 1 sits in exactly one child list, that
//    of prefix_code[c], newest child first. The string of c is the string of
//    prefix_code[c] followed by suffix_char[c].
//  * next_code is the lowest code never handed out (256 after reset, 8191 once
//    the table is full). From then on new strings reuse leaves, sweeping
//    cyclically from reuse_cursor.
//  * Among codes on a path from a root, no code has two children with the same
//    byte. Code 256 can leave every such path for good by becoming its own
//    child (see reuse_leaf); it and the codes hung below it stand for no string.
//
// Besides the five tables of the format, the dictionary keeps a bit per
// leaf for the reuse sweep, written with every first_child. Nothing else is
// derived: every lookup walks a child list, as the format defines it, so the
// dictionary answers exactly in every state, a damaged stream's included.
// The runs that need speed use the fast tables (codec/fast).
#pragma once

#include <array>
#include <cassert>
#include <cstdint>

#include "codec/reference/rules.hpp"

namespace vornaki {

// The five tables of the format, and the derived entries, for one code. One
// record per code: an operation on a code finds all it needs in one cache
// line instead of one line per table.
struct CodeEntry {
    std::uint16_t suffix_char;  // last byte of the string; NIL_CODE in a slot never used
    Code prefix_code;           // parent; NIL_CODE for roots
    Code first_child;           // newest child, or NIL_CODE for a leaf
    Code next_sibling;          // next older child of the same parent
    Code prev_sibling;          // next newer child, NIL_CODE at the head
};
static_assert(sizeof(CodeEntry) == 10);

// One bit per code, set for the leaves.
using LeafBits = std::array<std::uint64_t, TABLE_SIZE / 64>;

// The sweep of the reuse search over a set of leaves: the first leaf from
// `cursor` on, passing over `avoid`, wrapping past LAST_CODE to 256, which
// right after the wrap is tested only for being a leaf. NIL_CODE when there is
// no leaf at all.
Code sweep_for_leaf(const LeafBits& leaves, Code cursor, Code avoid);

// The single values come first: a workspace that holds the dictionary but
// runs without it then writes only the page they share with what comes
// before it.
struct CodeDictionary {
    Code next_code = FIRST_FREE_CODE;
    // Not touched by init_dictionary: a new dictionary starts its first reuse
    // search at 256, and that is the only start state the format knows.
    Code reuse_cursor = FIRST_FREE_CODE;
    std::array<CodeEntry, TABLE_SIZE> entries;
    // Bit c is set exactly when first_child of c is NIL_CODE: the leaves,
    // found by the reuse sweep with a bit scan instead of a test per code.
    LeafBits leaf_bits;
};

// leaf_bits must follow every write of first_child, in every state, a damaged
// stream's included: link_child writes through here, unlink_code updates the
// bit itself next to its one write.
inline void set_first_child(CodeDictionary& dict, Code c, Code child) {
    dict.entries[c].first_child = child;
    std::uint64_t& word = dict.leaf_bits[c >> 6];
    word = (word & ~(std::uint64_t{1} << (c & 63))) | (std::uint64_t{child == NIL_CODE} << (c & 63));
}

inline bool is_leaf(const CodeDictionary& dict, Code c) { return dict.entries[c].first_child == NIL_CODE; }

// Resets the dictionary for a run: roots only, next_code = 256.
void init_dictionary(CodeDictionary& dict);

// The child of `parent` found by walking its list, newest first. This walk is
// what every answer of find_child means. A list holds each code at most once,
// so a walk longer than the table has met a cycle, which only a damaged
// stream can make: it finds nothing rather than running on.
inline Code find_child_in_list(const CodeDictionary& dict, Code parent, unsigned byte) {
    Code c = dict.entries[parent].first_child;
    for (std::size_t steps = 0; c != NIL_CODE && dict.entries[c].suffix_char != byte; ++steps) {
        if (steps == TABLE_SIZE) return NIL_CODE;
        c = dict.entries[c].next_sibling;
    }
    return c;
}

// The child of `parent` whose last byte is `byte`, or NIL_CODE.
inline Code find_child(const CodeDictionary& dict, Code parent, unsigned byte) {
    return find_child_in_list(dict, parent, byte);
}

// The list updates below write through NIL_CODE links into the
// entry of code 8191 instead of testing for them: that entry's links are never
// read, since every walk stops at NIL_CODE, and leaving out the tests spares
// a mispredicted branch on every link and unlink.

// Takes c out of its parent's child list. c's own entries are left for
// link_child to overwrite.
inline void unlink_code(CodeDictionary& dict, Code c) {
    const Code n = dict.entries[c].next_sibling;
    const Code p = dict.entries[c].prev_sibling;
    const Code parent = dict.entries[c].prefix_code;
    // At the head of the list the parent's first_child moves on instead,
    // and the parent becomes a leaf when c was its only child.
    Code* before = p != NIL_CODE ? &dict.entries[p].next_sibling : &dict.entries[parent].first_child;
    *before = n;
    dict.leaf_bits[parent >> 6] |= std::uint64_t{p == NIL_CODE && n == NIL_CODE} << (parent & 63);
    dict.entries[n].prev_sibling = p;
}

// Makes c the newest child of `parent`, standing for the parent's string
// followed by `byte`.
inline void link_child(CodeDictionary& dict, Code c, Code parent, unsigned byte) {
    dict.entries[c].suffix_char = static_cast<std::uint16_t>(byte);
    dict.entries[c].prefix_code = parent;
    set_first_child(dict, c, NIL_CODE);
    dict.entries[c].prev_sibling = NIL_CODE;
    const Code older = dict.entries[parent].first_child;
    dict.entries[c].next_sibling = older;
    dict.entries[older].prev_sibling = c;
    set_first_child(dict, parent, c);
}

// Once the table is full: the first leaf met by the cyclic sweep from
// reuse_cursor, passing over `avoid`, taken out of its list. NIL_CODE when
// there is no leaf at all, which only a damaged stream can bring about.
Code reuse_leaf(CodeDictionary& dict, Code avoid);

// A code to hold a new string that will become a child of `avoid`; NIL_CODE
// as reuse_leaf.
inline Code allocate_code(CodeDictionary& dict, Code avoid) {
    if (dict.next_code <= LAST_CODE) return dict.next_code++;
    return reuse_leaf(dict, avoid);
}

}  // namespace vornaki
