/*
 * Resets the expander's dictionary to childless one-byte roots.
 */
#include "codec/fast/expand_tables.hpp"

namespace vornaki {

void init_expand_tables(ExpandTables& dict) {
    init_fast_trie(dict);
    // Later codes are cleared when expand_update first hands them out.
    for (unsigned c = 0; c < FIRST_FREE_CODE; ++c) {
        clear_child_bytes(dict, c);
        dict.string_pos[c] = OutputWindow::NOWHERE;
        dict.string_len[c] = 1;
    }
    dict.shared_key = ExpandTables::NO_KEY;
}

}  // namespace vornaki
