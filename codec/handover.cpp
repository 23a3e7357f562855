/*
 * Converts the state of a run on the fast tables into what the reference code reads. One function
 * replays the links, oldest first, to recover the child lists that the fast tables only count; the
 * other unpacks the journal's packed keys.
 */
#include "codec/handover.hpp"

#include <algorithm>
#include <array>

namespace vornaki {

void rebuild_dictionary(const FastTrie& from, CodeDictionary& dict) {
    init_dictionary(dict);
    dict.next_code = from.next_code;
    // init_dictionary leaves the cursor alone, so it must be set here for the sweep to resume at
    // the same code.
    dict.reuse_cursor = from.reuse_cursor;
    // Each code goes to the front of its parent's list in the order it was
    // linked, so every list ends up newest first.
    std::array<Code, TABLE_SIZE> order;
    const auto end = std::size_t{from.next_code} - FIRST_FREE_CODE;
    for (std::size_t i = 0; i < end; ++i) order[i] = static_cast<Code>(FIRST_FREE_CODE + i);
    // Code numbers would not do: a reused 300 can be linked after 8000 and must then come later.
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
        // For a first child this writes into NIL_CODE's entry, whose links are never read.
        dict.entries[e.next_sibling].prev_sibling = c;
        set_first_child(dict, parent, c);
    }
}

UpdateJournal reference_journal(const FastJournal& journal) {
    UpdateJournal plain;
    plain.count = journal.count;
    for (unsigned i = 0; i < journal.count; ++i) {
        const std::uint32_t old = journal.old_place[i];
        // A key of 0x1A041 gives parent 416 and byte 65.
        plain.entries[i] = old == FastTrie::NO_KEY
                               ? UpdateJournal::Entry{journal.code[i], NIL_CODE, NIL_CODE}
                               : UpdateJournal::Entry{journal.code[i], static_cast<Code>(old >> 8),
                                                      static_cast<std::uint16_t>(old & 0xFF)};
    }
    return plain;
}

}  // namespace vornaki
