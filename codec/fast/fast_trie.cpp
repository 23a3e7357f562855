#include "codec/fast/fast_trie.hpp"

#include <algorithm>

namespace vornaki {
namespace {

// The first leaf from `from` up to LAST_CODE other than `avoid`, or
// NIL_CODE.
Code first_leaf_from(const FastTrie& trie, unsigned from, Code avoid) {
    for (; from <= LAST_CODE; from += 16)
        if (const unsigned mask = leaves_but(trie, from, avoid); mask != 0)
            return static_cast<Code>(from + static_cast<unsigned>(__builtin_ctz(mask)));
    return NIL_CODE;
}

}  // namespace

// Only the roots are set here; every other code is set when it is first
// handed out, so a short stream pays for no more of the tables than it uses.
void init_fast_trie(FastTrie& trie) {
    for (unsigned c = 0; c < FIRST_FREE_CODE; ++c) {
        trie.key[c] = child_key(NIL_CODE, c);
        trie.child_count[c] = 0;
    }
    trie.key[NIL_CODE] = FastTrie::NO_KEY;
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
Code sweep_fast(const FastTrie& trie, Code cursor, Code avoid) {
    unsigned c = cursor;
    for (int wraps = 0;; ++wraps) {
        if (const Code leaf = first_leaf_from(trie, c, avoid); leaf != NIL_CODE) return leaf;
        if (wraps == 2) return NIL_CODE;
        if (trie.child_count[FIRST_FREE_CODE] == 0) return FIRST_FREE_CODE;
        c = FIRST_FREE_CODE + 1;
    }
}

}  // namespace vornaki
