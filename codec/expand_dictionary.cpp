/*
 * Resets the expander's dictionary to its one-byte root strings, ready for a stream's first
 * update.
 */
#include "codec/expand_dictionary.hpp"

namespace vornaki {

void init_expand_dictionary(ExpandDictionary& dict) {
    init_lean_trie(dict);
    for (unsigned c = 0; c < FIRST_FREE_CODE; ++c) {
        clear_child_bytes(dict, c);
        dict.string_pos[c] = ExpandDictionary::NOWHERE;
        // link_child stores the parent's length plus one, so a root's child gets 2.
        dict.string_len[c] = 1;
    }
    dict.shared_key = ExpandDictionary::NO_KEY;
}

}  // namespace vornaki
