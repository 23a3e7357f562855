#include "codec/lean_trie.hpp"

#include <algorithm>

namespace vornaki {
namespace {

// The first leaf from `from` up to LAST_CODE other than `avoid`, or
// NIL_CODE.
Code next_leaf(const LeanTrie& trie, unsigned from, Code avoid) {
    for (; from <= LAST_CODE; from += 16)
        if (const unsigned mask = leaves_but(trie, from, avoid); mask != 0)
            return static_cast<Code>(from + static_cast<unsigned>(__builtin_ctz(mask)));
    return NIL_CODE;
}

}  // namespace

// Only the roots are set here; every other code is set when it is first
// handed out, so a short stream pays for no more of the tables than it uses.
void init_lean_trie(LeanTrie& trie) {
    for (unsigned c = 0; c < FIRST_FREE_CODE; ++c) {
        trie.key[c] = child_key(NIL_CODE, c);
        trie.child_count[c] = 0;
    }
    trie.key[NIL_CODE] = LeanTrie::NO_KEY;
    // A count no leaf has: the reuse search never takes these entries.
    std::fill(trie.child_count.begin() + NIL_CODE, trie.child_count.end(), std::uint16_t{1});
    trie.links = 0;
    trie.next_code = FIRST_FREE_CODE;
    trie.reuse_cursor = FIRST_FREE_CODE;
    trie.unsure = false;
}

// The codes from the cursor up, passing over `avoid`; past LAST_CODE the
// sweep wraps to 256, which right after the wrap is tested only for being a
// leaf, never against `avoid`.
Code sweep_lean(const LeanTrie& trie, Code cursor, Code avoid) {
    unsigned c = cursor;
    for (int wraps = 0;; ++wraps) {
        if (const Code leaf = next_leaf(trie, c, avoid); leaf != NIL_CODE) return leaf;
        if (wraps == 2) return NIL_CODE;
        if (trie.child_count[FIRST_FREE_CODE] == 0) return FIRST_FREE_CODE;
        c = FIRST_FREE_CODE + 1;
    }
}

void rebuild_dictionary(const LeanTrie& from, CodeDictionary& dict) {
    init_dictionary(dict);
    disable_index(dict);
    dict.next_code = from.next_code;
    dict.reuse_cursor = from.reuse_cursor;
    // Each code goes to the front of its parent's list in the order it was
    // linked, so every list ends up newest first.
    std::array<Code, TABLE_SIZE> order;
    const auto end = std::size_t{from.next_code} - FIRST_FREE_CODE;
    for (std::size_t i = 0; i < end; ++i) order[i] = static_cast<Code>(FIRST_FREE_CODE + i);
    std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(end),
              [&](Code a, Code b) { return from.link_order[a] < from.link_order[b]; });
    for (std::size_t i = 0; i < end; ++i) {
        const Code c = order[i];
        const Code parent = prefix_code(from, c);
        CodeEntry& e = dict.entries[c];
        e.suffix_char = static_cast<std::uint16_t>(suffix_char(from, c));
        e.prefix_code = parent;
        e.prev_sibling = NIL_CODE;
        e.next_sibling = dict.entries[parent].first_child;
        dict.entries[e.next_sibling].prev_sibling = c;
        set_first_child(dict, parent, c);
    }
}

}  // namespace vornaki
