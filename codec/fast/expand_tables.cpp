/*
 * Readies the expander's tables, giving only the roots their child bits, lengths and positions;
 * expand_update fills in later codes as it links them.
 */
#include "codec/fast/expand_tables.hpp"

namespace vornaki {

void init_expand_tables(ExpandTables& tables) {
    init_fast_trie(tables);
    for (unsigned c = 0; c < FIRST_FREE_CODE; ++c) {
        clear_child_bytes(tables, c);
        tables.string_pos[c] = OutputWindow::NOWHERE;
        tables.string_len[c] = 1;
    }
    tables.shared_key = ExpandTables::NO_KEY;
}

}  // namespace vornaki
