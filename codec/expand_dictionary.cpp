#include "codec/expand_dictionary.hpp"

namespace vornaki {

void init_expand_dictionary(ExpandDictionary& dict) {
    init_lean_trie(dict);
    for (unsigned c = 0; c < FIRST_FREE_CODE; ++c) {
        dict.child_bytes[c].fill(0);
        dict.string_pos[c] = ExpandDictionary::NOWHERE;
        dict.string_len[c] = 1;
    }
    dict.shared_key = ExpandDictionary::NO_KEY;
}

void expand_update(ExpandDictionary& dict, Code prev_code, unsigned prev_len, const std::uint8_t* cur,
                   unsigned cur_len, std::uint32_t pos, const LeanJournal& last, LeanJournal& journal) {
    blank_journal(journal);
    // What changes with every new code is kept here and stored once at the
    // end.
    unsigned k = 0;
    unsigned cursor = dict.reuse_cursor;
    std::uint64_t links = dict.links;
    extend_path(
        prev_code, prev_len, cur, cur_len,
        // The part of the path that exists: only the last update can have
        // made it.
        [&](Code parent, unsigned byte) { return journal_child(last, parent, byte); },
        [&](Code parent, unsigned byte) {
            Code t;
            Code old_parent = NIL_CODE;
            unsigned old_byte = NIL_CODE;
            if (dict.next_code <= LAST_CODE) {
                t = new_code(dict);
                dict.child_bytes[t].fill(0);
            } else {
                t = next_leaf(dict, cursor, parent);
                if (t == NIL_CODE) t = sweep_lean(dict, static_cast<Code>(cursor), parent);
                if (t == NIL_CODE) {  // no leaf left: not a state the compressor makes
                    dict.unsure = true;
                    return NIL_CODE;
                }
                cursor = t + 1u;
                old_parent = dict.prefix_code[t];
                old_byte = dict.suffix_char[t];
                drop_child(dict, old_parent, old_byte);
            }
            journal.code[k] = t;
            journal.old_place[k] = place_of(old_parent, old_byte);
            journal.new_place[k] = place_of(parent, byte);
            if (t == parent) {
                // Code 256 becoming its own child: its first place in this
                // journal is gone, and it and what hangs below it stand for
                // no string in the output.
                if (k != 0) journal.new_place[k - 1] = LeanJournal::NO_PLACE;
                pos = ExpandDictionary::NOWHERE;
            }
            add_child(dict, t, parent, byte, pos, ++links);
            ++k;
            return t;
        });
    journal.count = k;
    dict.reuse_cursor = static_cast<Code>(cursor);
    dict.links = links;
}

}  // namespace vornaki
