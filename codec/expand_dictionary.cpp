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

namespace {

inline Code allocate_code(ExpandDictionary& dict, Code avoid) {
    if (dict.next_code <= LAST_CODE) {
        const Code c = new_code(dict);
        dict.child_bytes[c].fill(0);
        return c;
    }
    const Code c = take_leaf(dict, avoid);
    if (c != NIL_CODE) unlink_child(dict, c);
    return c;
}

}  // namespace

void expand_update(ExpandDictionary& dict, Code prev_code, unsigned prev_len, const std::uint8_t* cur,
                   unsigned cur_len, std::uint32_t pos, const LeanJournal& last, LeanJournal& journal) {
    blank_journal(journal);
    extend_path(
        prev_code, prev_len, cur, cur_len,
        // The part of the path that exists: only the last update can have
        // made it.
        [&](Code parent, unsigned byte) { return journal_child(last, parent, byte); },
        [&](Code parent, unsigned byte) {
            const Code t = allocate_code(dict, parent);
            if (t == NIL_CODE) {  // no leaf left: not a state the compressor makes
                dict.unsure = true;
                return NIL_CODE;
            }
            const unsigned k = journal.count++;
            journal.code[k] = t;
            journal.old_place[k] = place_of(dict.prefix_code[t], dict.suffix_char[t]);
            journal.new_place[k] = place_of(parent, byte);
            // A code can be taken twice by one update only by becoming its
            // own child: its first place is gone.
            if (t == parent && k != 0) journal.new_place[k - 1] = LeanJournal::NO_PLACE;
            // Code 256 becoming its own child leaves the output behind: it
            // and what hangs below it stand for no string there.
            if (t == parent) pos = ExpandDictionary::NOWHERE;
            link_child(dict, t, parent, byte, pos);
            return t;
        });
}

}  // namespace vornaki
