#include "codec/dictionary.hpp"

namespace vornaki {

void init_dictionary(CodeDictionary& dict) {
    dict.suffix_char.fill(NIL_CODE);
    dict.first_child.fill(NIL_CODE);
    dict.prefix_code.fill(NIL_CODE);
    dict.next_sibling.fill(NIL_CODE);
    dict.prev_sibling.fill(NIL_CODE);
    for (unsigned c = 0; c < FIRST_FREE_CODE; ++c) {
        dict.suffix_char[c] = static_cast<std::uint16_t>(c);
        dict.first_byte[c] = static_cast<std::uint8_t>(c);
    }
    dict.next_code = FIRST_FREE_CODE;
    dict.index_head.fill(NIL_CODE);
    dict.index_next.fill(NIL_CODE);
    dict.index_enabled = true;
}

Code reuse_leaf(CodeDictionary& dict, Code avoid) {
    unsigned c = dict.reuse_cursor;
    for (;;) {
        while (c == avoid) ++c;
        // Right after a wrap, 256 is tested only for being a leaf, never
        // against `avoid`: that is how 256 can become its own child.
        if (c > LAST_CODE) c = FIRST_FREE_CODE;
        if (dict.first_child[c] == NIL_CODE) break;
        ++c;
    }
    dict.reuse_cursor = static_cast<Code>(c + 1);
    unlink_code(dict, static_cast<Code>(c));
    return static_cast<Code>(c);
}

void disable_index(CodeDictionary& dict) { dict.index_enabled = false; }

}  // namespace vornaki
