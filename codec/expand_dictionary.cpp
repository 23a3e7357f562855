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
    // Blank journal entries name NIL_CODE: it must be nobody's child.
    dict.prefix_code[NIL_CODE] = NIL_CODE;
    dict.suffix_char[NIL_CODE] = NIL_CODE;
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
                   unsigned cur_len, std::uint32_t pos, const UpdateJournal& last, UpdateJournal& journal) {
    blank_journal(journal);
    extend_path(
        prev_code, prev_len, cur, cur_len,
        // The part of the path that exists: only the last update can have
        // made it.
        [&](Code parent, unsigned byte) { return journal_child(dict, last, parent, byte); },
        [&](Code parent, unsigned byte) {
            const Code t = allocate_code(dict, parent);
            if (t == NIL_CODE) {  // no leaf left: not a state the compressor makes
                dict.unsure = true;
                return NIL_CODE;
            }
            journal.entries[journal.count++] = {t, dict.prefix_code[t], dict.suffix_char[t]};
            // Code 256 becoming its own child leaves the output behind: it
            // and what hangs below it stand for no string there.
            if (t == parent) pos = ExpandDictionary::NOWHERE;
            link_child(dict, t, parent, byte, pos);
            return t;
        });
}

}  // namespace vornaki
